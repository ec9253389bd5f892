// The helper writes one batch of packets' records at a time. Under load a
// batch holds many records of the same few flows, so they are summed: per
// flow end and direction, its first record as it is (it may be the one that
// opens the flow, which is not counted) where it stood, and the rest in one
// record where the last of them stood. Read in that order, the records count
// exactly what the single ones would, and each UDP endpoint ends with the
// same last peer.
#pragma once

#include <vector>

#include "client/netdiag/capture_report.h"

namespace morvel::netdiag {

std::vector<report_record_t> coalesce(const std::vector<report_record_t>& batch);

}  // namespace morvel::netdiag
