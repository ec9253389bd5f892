// The updater's small borderless progress window. It starts the update job
// on a detached thread and follows the progress the job posts to it; all
// window work happens on the main loop's thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/log/logger.h"
#include "updater/update_types.h"

namespace morvel {

class CupdateDlg {
 public:
  // The job gets the window's progress function and a function that closes
  // the window without a word (both callable from any thread): a run that
  // failed while the client can start as it is shows no failure.
  using close_func_t = std::function<void()>;
  using job_t = std::function<void(progress_func_t, close_func_t)>;

  // website: the address the failure link opens.
  CupdateDlg(std::string website, job_t job, logger::log_func_t log);
  ~CupdateDlg();
  CupdateDlg(const CupdateDlg&) = delete;
  CupdateDlg& operator=(const CupdateDlg&) = delete;

  // Shows the window, starts the job and runs the main loop until the window
  // closes (finished, the close button, Escape). GTK must be initialised.
  void DoModal();

  // The X11 window id once shown (tests); 0 before.
  unsigned long xid() const;

  struct impl;

 private:
  std::shared_ptr<impl> impl_;
};

}  // namespace morvel
