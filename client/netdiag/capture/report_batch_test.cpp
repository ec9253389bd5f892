// Summing a batch's records changes nothing the flow table counts: random
// batches over a few flows (TCP both ways, UDP endpoints whose peer changes)
// counted one by one and summed give the same table, and a bulk transfer's
// batch shrinks to a handful of records.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <random>

#include "client/netdiag/capture/report_batch.h"
#include "client/netdiag/flow_table.h"

namespace morvel::netdiag {
namespace {

const std::uint32_t a = ::inet_addr("127.0.0.1");
const std::uint32_t b = ::inet_addr("10.9.9.9");

void count(flow_table_t& t, const std::vector<report_record_t>& records, flow_table_t::clock_t::time_point now) {
  for (const auto& r : records) {
    t.add_end(r.sending, {r.protocol, r.local_address, r.remote_address, r.local_port, r.remote_port}, r.bytes, now);
  }
}

TEST(ReportBatch, SummedRecordsCountWhatSingleOnesWould) {
  const std::vector<report_record_t> shapes = {
      {protocol_tcp, true, a, 5000, b, 443, 0},  {protocol_tcp, false, a, 5000, b, 443, 0},
      {protocol_tcp, true, a, 5001, a, 80, 0},   {protocol_tcp, false, a, 80, a, 5001, 0},
      {protocol_udp, true, a, 53, b, 53, 0},     {protocol_udp, false, a, 53, b, 54, 0},
      {protocol_udp, true, a, 53, a, 7000, 0},
  };
  std::mt19937 random(7);
  flow_table_t one_by_one, summed;
  const auto now = flow_table_t::clock_t::now();
  for (int round = 0; round < 2000; ++round) {
    std::vector<report_record_t> batch;
    const std::size_t size = random() % 129;
    for (std::size_t i = 0; i < size; ++i) {
      report_record_t r = shapes[random() % shapes.size()];
      r.bytes = random() % 65536;
      batch.push_back(r);
    }
    count(one_by_one, batch, now);
    const auto merged = coalesce(batch);
    ASSERT_LE(merged.size(), batch.size());
    count(summed, merged, now);
    for (const auto& s : shapes) {
      flow_key_t k1{s.protocol, s.local_address, s.remote_address, s.local_port, s.remote_port};
      flow_key_t k2 = k1;
      const auto x = one_by_one.lookup_flow(k1);
      const auto y = summed.lookup_flow(k2);
      ASSERT_EQ(x.has_value(), y.has_value());
      if (!x) continue;
      ASSERT_EQ(x->sent, y->sent) << round;
      ASSERT_EQ(x->received, y->received) << round;
      ASSERT_EQ(k1, k2) << round;  // a UDP endpoint's last peer included
    }
    // Now and then the table starts over, so opening records come up again.
    if (round % 50 == 49) {
      one_by_one.expire_unseen(now + std::chrono::seconds(1));
      summed.expire_unseen(now + std::chrono::seconds(1));
    }
  }
}

TEST(ReportBatch, ABulkTransferShrinks) {
  // 64 data packets one way, each with its acknowledgement the other way.
  std::vector<report_record_t> batch;
  for (int i = 0; i < 64; ++i) {
    batch.push_back({protocol_tcp, true, a, 5000, a, 80, 1460});
    batch.push_back({protocol_tcp, false, a, 80, a, 5000, 1460});
    batch.push_back({protocol_tcp, true, a, 80, a, 5000, 0});
    batch.push_back({protocol_tcp, false, a, 5000, a, 80, 0});
  }
  const auto merged = coalesce(batch);
  EXPECT_EQ(merged.size(), 8u);
  EXPECT_EQ(merged[0].bytes, 1460u);
  std::uint64_t total = 0;
  for (const auto& r : merged) total += r.bytes;
  EXPECT_EQ(total, 2u * 64 * 1460);
}

}  // namespace
}  // namespace morvel::netdiag
