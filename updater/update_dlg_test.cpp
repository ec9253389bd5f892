// The window on a real (virtual) display: its size and shape, the bar's fill
// colours and texts read back from the screen in the working and failed
// states, closing by itself when finished and by its close button.
#include "updater/update_dlg.h"

#include <gtest/gtest.h>
// After gtest: X11 headers define names that gtest uses.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "updater/update_dlg_model.h"

namespace morvel {
namespace {

using namespace std::chrono_literals;

// A grab of the window's screen area: it owns its pixbuf and releases it on destruction, and its
// origin and size are in root-window coordinates.
struct shot_t {
  GdkPixbuf* pixbuf = nullptr;
  int x = 0, y = 0, w = 0, h = 0;
  bool above = false;
  ~shot_t() {
    if (pixbuf) g_object_unref(pixbuf);
  }
  // Coordinates are relative to the grab and must lie inside it; the row stride and channel count
  // locate the pixel, and its first three bytes are read as RGB.
  rgb_t at(int px, int py) const {
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + py * gdk_pixbuf_get_rowstride(pixbuf) +
                      px * gdk_pixbuf_get_n_channels(pixbuf);
    return rgb_t{p[0], p[1], p[2]};
  }
  // The rectangle is half-open: left and top are included, right and bottom are not.
  int count(const rect_t& r, const std::function<bool(rgb_t)>& pred) const {
    int n = 0;
    for (int yy = r.top; yy < r.bottom; ++yy) {
      for (int xx = r.left; xx < r.right; ++xx) n += pred(at(xx, yy)) ? 1 : 0;
    }
    return n;
  }
};

// Runs f on the main loop's thread and waits for it.
template <typename F>
auto on_main(F f) {
  using R = decltype(f());
  // The promise and f live on this caller's stack, and the caller blocks in get() until the idle
  // callback has run, so capturing them by reference holds. Calling this from the main loop's own
  // thread would block the loop that has to run the task.
  std::promise<R> done;
  auto* task = new std::function<void()>([&] { done.set_value(f()); });
  g_idle_add(
      +[](gpointer p) -> gboolean {
        // Taking the heap task into a unique_ptr deletes it after its single run; G_SOURCE_REMOVE
        // keeps the idle source from firing again.
        std::unique_ptr<std::function<void()>> t(static_cast<std::function<void()>*>(p));
        (*t)();
        return G_SOURCE_REMOVE;
      },
      task);
  return done.get_future().get();
}

// The window's pixels as the screen shows them.
std::shared_ptr<shot_t> capture(Window xid) {
  return on_main([xid] {
    auto s = std::make_shared<shot_t>();
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* w = gdk_x11_window_foreign_new_for_display(display, xid);
    // Without a wrapper the grab keeps a null pixbuf, which capture_until counts as not ready.
    if (!w) return s;
    gdk_window_get_origin(w, &s->x, &s->y);
    s->w = gdk_window_get_width(w);
    s->h = gdk_window_get_height(w);
    // Pending X requests are flushed before the root window is read.
    gdk_display_sync(display);
    // Reading the root window rather than the dialog gives what the screen shows, desktop included
    // wherever the dialog does not cover its rectangle.
    s->pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), s->x, s->y, s->w, s->h);
    g_object_unref(w);
    return s;
  });
}

// Whether the window manager keeps the window above the others.
bool above(Window xid) {
  // If xprop cannot start, the window counts as not above.
  const std::string cmd = "xprop -id " + std::to_string(xid) + " _NET_WM_STATE";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return false;
  char buf[512];
  std::string out;
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  return out.find("_NET_WM_STATE_ABOVE") != std::string::npos;
}

// Grabs every 50 ms for up to 20 s until ok accepts a grab. The do-while makes at least one grab,
// so the result is never null. If ok never accepts, the last grab is still returned so that the
// caller's checks report what was on screen.
std::shared_ptr<shot_t> capture_until(Window xid, const std::function<bool(const shot_t&)>& ok) {
  std::shared_ptr<shot_t> s;
  const auto end = std::chrono::steady_clock::now() + 20s;
  do {
    s = capture(xid);
    if (s->pixbuf) s->above = above(xid);
    if (s->pixbuf && ok(*s)) return s;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < end);
  return s;
}

// Sum of the channel differences at most 6: (100,100,100) against (102,103,101) differs by 2+3+1 =
// 6 and counts as near.
bool near(rgb_t a, rgb_t b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) <= 6; }

class UpdateDlgTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display"; }
};

TEST_F(UpdateDlgTest, WorkingAndFailedStatesOnScreen) {
  std::atomic<bool> returned{false};
  std::atomic<Window> xid{0};
  CupdateDlg* dlg_ptr = nullptr;
  std::string failure;
  std::thread driver;
  // The job only starts the driver thread and returns, so DoModal's loop keeps running. The driver
  // uses this test's locals by reference, which is valid because the thread is joined at the end
  // of the test.
  CupdateDlg dlg("https://www.orbin.example/", [&](progress_func_t progress, CupdateDlg::close_func_t) {
    driver = std::thread([&, progress] {
      while (!xid) {
        // Repeats until xid() gives a non-zero id; dlg_ptr is set before DoModal starts the job.
        xid = on_main([&] { return static_cast<Window>(dlg_ptr->xid()); });
        std::this_thread::sleep_for(20ms);
      }
      // Sample points: 20 px into the bar, which the fill covers at two thirds; 60 px before its
      // right end, which stays unfilled; and the bar's vertical middle.
      const int fill_x = bar_rect.left + 20, back_x = bar_rect.right - 60, bar_y = bar_rect.top + bar_rect.height() / 2;
      // Working: 2 of 3 gives two thirds filled and "66%".
      progress(update_stauts_t::checking, 0, 3);
      progress(update_stauts_t::downloading, 2, 3);
      // Waits for the right width and both colours, so a check is not made before the first paint.
      auto working = capture_until(xid, [&](const shot_t& s) {
        return s.w == dlg_width && near(s.at(fill_x, bar_y), bar_fill_colour) && near(s.at(back_x, bar_y), bar_back_colour);
      });
      EXPECT_EQ(working->w, dlg_width);
      EXPECT_EQ(working->h, dlg_height);
      EXPECT_TRUE(near(working->at(fill_x, bar_y), bar_fill_colour));
      EXPECT_TRUE(near(working->at(back_x, bar_y), bar_back_colour));
      // The fill ends at two thirds of the bar (the text sits just left of it).
      const int edge = bar_rect.left + bar_rect.width() * 2 / 3;
      EXPECT_TRUE(near(working->at(edge - 40, bar_y), bar_fill_colour));
      EXPECT_TRUE(near(working->at(edge + 2, bar_y), bar_back_colour));
      // The percentage: dark text inside the filled part, just left of its end.
      const rect_t pct = rect_t::at(edge - 40, bar_rect.top + 2, 38, bar_rect.height() - 4);
      EXPECT_GT(working->count(pct, [](rgb_t c) { return c.g < 150; }), 10);
      // White status text; rounded corners let the screen show through.
      EXPECT_GT(working->count(status_rect, [](rgb_t c) { return c.r > 240 && c.g > 240 && c.b > 240; }), 10);
      // The corner pixel and one 4 px along the top edge must differ.
      EXPECT_FALSE(near(working->at(0, 0), working->at(4, 0)));
      EXPECT_FALSE(working->above);
      // No close button yet.
      EXPECT_EQ(working->count(close_rect, [](rgb_t c) { return c.r > 150; }), 0);
      gdk_pixbuf_save(working->pixbuf, "update_dlg_working.png", "png", nullptr, nullptr);

      // Dragging the background moves the window.
      const auto origin = [&] {
        auto s = capture(xid);
        return std::pair{s->x, s->y};
      };
      // Presses, moves halfway, then all the way, and releases, pausing between steps; returns
      // std::system's status, which is 0 on success.
      const auto drag = [](int x, int y, int dx, int dy) {
        const std::string cmd = "xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) +
                                " mousedown 1 sleep 0.2 mousemove " + std::to_string(x + dx / 2) + " " +
                                std::to_string(y + dy / 2) + " sleep 0.1 mousemove " + std::to_string(x + dx) + " " +
                                std::to_string(y + dy) + " sleep 0.2 mouseup 1";
        return std::system(cmd.c_str());
      };
      const auto [x0, y0] = origin();
      EXPECT_EQ(drag(x0 + 300, y0 + 80, 60, 40), 0);
      bool moved = false;
      // Up to 100 polls 50 ms apart, about 5 s, for the window to reach x0 + 60, y0 + 40.
      for (int i = 0; i < 100 && !moved; ++i) {
        const auto [x1, y1] = origin();
        moved = x1 == x0 + 60 && y1 == y0 + 40;
        if (!moved) std::this_thread::sleep_for(50ms);
      }
      EXPECT_TRUE(moved) << "the background drags the window";

      // Failed: grey fill, close button and link shown, window above the others.
      progress(update_stauts_t::failed, 2, 3);
      auto failed = capture_until(xid, [&](const shot_t& s) {
        return near(s.at(fill_x, bar_y), bar_failed_colour) && s.above;
      });
      EXPECT_TRUE(near(failed->at(fill_x, bar_y), bar_failed_colour));
      EXPECT_TRUE(near(failed->at(back_x, bar_y), bar_back_colour));
      EXPECT_TRUE(failed->above);
      EXPECT_GT(failed->count(close_rect, [](rgb_t c) { return c.r > 150; }), 3);
      // Only a 200 px strip starting 60 px into the link's area is checked for the link colour.
      EXPECT_GT(failed->count(rect_t::at(link_rect.left + 60, link_rect.top, 200, link_rect.height()),
                              [](rgb_t c) { return near(c, link_colour); }),
                10);
      gdk_pixbuf_save(failed->pixbuf, "update_dlg_failed.png", "png", nullptr, nullptr);

      // A press on the close button does not drag, and released elsewhere it does not close.
      EXPECT_EQ(drag(failed->x + close_rect.left + 7, failed->y + close_rect.top + 7, -80, 30), 0);
      std::this_thread::sleep_for(300ms);
      failed = capture(xid);
      EXPECT_FALSE(returned);
      EXPECT_EQ(std::pair(failed->x, failed->y), origin());
      const auto [fx, fy] = origin();
      EXPECT_EQ(fx, x0 + 60);
      EXPECT_EQ(fy, y0 + 40);

      // The close button closes it.
      const std::string click = "xdotool mousemove --sync " + std::to_string(failed->x + close_rect.left + 7) + " " +
                                std::to_string(failed->y + close_rect.top + 7) + " sleep 0.2 click 1";
      EXPECT_EQ(std::system(click.c_str()), 0);
      // Up to 200 polls 50 ms apart, about 10 s; returned is set by the test thread once DoModal
      // has returned.
      for (int i = 0; i < 200 && !returned; ++i) std::this_thread::sleep_for(50ms);
      if (!returned) {
        failure = "the close button did not close the window";
        // Quitting the loop on its own thread makes DoModal return so the join finishes; the
        // failure text is checked after the join.
        on_main([&] {
          gtk_main_quit();
          return 0;
        });
      }
    });
  }, logger::null_log());
  dlg_ptr = &dlg;
  dlg.DoModal();
  returned = true;
  driver.join();
  EXPECT_EQ(failure, "");
}

TEST_F(UpdateDlgTest, EscapeAndTheWindowManagersCloseWaitForTheUpdate) {
  std::atomic<bool> returned{false};
  std::mutex mutex;
  int refused = 0;
  CupdateDlg* dlg_ptr = nullptr;
  std::thread driver;
  CupdateDlg dlg("https://www.orbin.example/", [&](progress_func_t progress, CupdateDlg::close_func_t) {
    driver = std::thread([&, progress] {
      Window xid = 0;
      while (!xid) {
        xid = on_main([&] { return static_cast<Window>(dlg_ptr->xid()); });
        std::this_thread::sleep_for(20ms);
      }
      progress(update_stauts_t::checking, 0, 3);
      const std::string w = std::to_string(xid);
      EXPECT_EQ(std::system(("xdotool windowactivate --sync " + w + " key --clearmodifiers Escape").c_str()), 0);
      EXPECT_EQ(std::system(("xdotool windowactivate --sync " + w + " key --clearmodifiers alt+F4").c_str()), 0);
      // Up to 400 polls 50 ms apart, about 20 s, for both refusals to be logged. The mutex guards
      // refused, which the log callback also writes.
      for (int i = 0; i < 400 && !returned; ++i) {
        {
          std::lock_guard lock(mutex);
          if (refused >= 2) break;
        }
        std::this_thread::sleep_for(50ms);
      }
      EXPECT_FALSE(returned) << "closed while working";
      // The run ends: the window closes by itself.
      progress(update_stauts_t::finished, 3, 3);
    });
  }, [&](logger::level_t, const std::string& line) {
    // Only lines containing this text count as refusals.
    if (line.find("the window stays while the update works") == std::string::npos) return;
    std::lock_guard lock(mutex);
    ++refused;
  });
  dlg_ptr = &dlg;
  dlg.DoModal();
  returned = true;
  driver.join();
  // Exactly two refusals are expected: one for Escape and one for alt+F4.
  EXPECT_EQ(refused, 2);
}

TEST_F(UpdateDlgTest, ClosesItselfWhenFinished) {
  CupdateDlg dlg("https://www.orbin.example/", [](progress_func_t progress, CupdateDlg::close_func_t) {
    progress(update_stauts_t::checking, 0, 0);
    std::this_thread::sleep_for(300ms);
    progress(update_stauts_t::finished, 0, 0);
  }, logger::null_log());
  const auto start = std::chrono::steady_clock::now();
  dlg.DoModal();  // returns once the window closed itself
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

}  // namespace
}  // namespace morvel
