// Start to first paint and total memory (the program and every process it
// starts) of `velmora`'s window, against a bare WebKitGTK window loading a
// blank page, measured alternately in the same run. First paint is seen from
// outside: the screen's centre pixel leaving the black of the root window.
// Usage: bench_desktop [rounds]   (or bench_desktop --bare: the bare window;
// bench_desktop --bare-cat FILE: milliseconds to cat FILE through a bare
// pseudo-terminal, the floor of bench/desktop/tiles.mjs)
#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/spawn.hpp"

namespace {

using Clock = std::chrono::steady_clock;

int run_bare_window() {
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  // Black until the page paints, as velmora's window is, so first paint is
  // WebKit's first frame and not GTK's window background.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #000000; }", -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  GtkWidget* view = webkit_web_view_new();
  GdkRGBA black{0, 0, 0, 1};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &black);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(
      SIGTERM,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><body style=\"background:#fff\"></body></html>", "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// cat FILE on a fresh pseudo-terminal, read by a plain loop until the slave
// side closes: the terminal path with nothing of ours on it.
int run_bare_cat(const char* file) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return 1;
  const std::string slave_name = ::ptsname(master);
  const auto start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls until exec.
    ::setsid();
    const int slave = ::open(slave_name.c_str(), O_RDWR);
    if (slave < 0) ::_exit(127);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::execl("/bin/cat", "cat", file, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (child < 0) return 1;
  std::vector<char> buffer(1 << 16);
  long long total = 0;
  for (;;) {
    const auto got = ::read(master, buffer.data(), buffer.size());
    if (got > 0) {
      total += got;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;  // EIO once the slave side is closed
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(master);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("%.1f %lld\n", ms, total);
  return 0;
}

unsigned long centre_pixel(Display* display) {
  const int screen = DefaultScreen(display);
  XImage* image = XGetImage(display, RootWindow(display, screen), DisplayWidth(display, screen) / 2,
                            DisplayHeight(display, screen) / 2, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return pixel;
}

// Proportional set size of every descendant of this process, in kB.
long descendants_pss_kb() {
  std::map<int, int> parent;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  while (dirent* entry = ::readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    parent[pid] = ppid;
  }
  ::closedir(proc);
  const int self = ::getpid();
  long total = 0;
  for (const auto& [pid, ppid] : parent) {
    int up = ppid;
    while (up > 1 && up != self) up = parent.count(up) ? parent[up] : 0;
    if (up != self) continue;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    std::string unit;
    while (rollup >> key) {
      if (key == "Pss:") {
        rollup >> value >> unit;
        total += value;
        break;
      }
      std::getline(rollup, unit);
    }
  }
  return total;
}

struct Sample {
  double paint_ms = -1;
  double memory_mb = 0;
};

Sample measure(Display* display, const std::string& program, const std::vector<std::string>& args) {
  Sample sample;
  const auto start = Clock::now();
  auto child =
      velmora::testing::spawn_child(program, args, {},
                                    {velmora::testing::ChildStream::kDevNull, velmora::testing::ChildStream::kDevNull,
                                     velmora::testing::ChildStream::kDevNull});
  const auto deadline = start + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    if (centre_pixel(display) != 0) {
      sample.paint_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Settled memory, once the page has loaded and painted.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  sample.memory_mb = static_cast<double>(descendants_pss_kb()) / 1024.0;
  child.signal(SIGTERM);
  if (!child.wait_for(std::chrono::seconds(20))) child.signal(SIGKILL);
  // The root turns black again before the next round.
  while (centre_pixel(display) != 0 && Clock::now() < deadline + std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--bare") return run_bare_window();
  if (argc > 2 && std::string(argv[1]) == "--bare-cat") return run_bare_cat(argv[2]);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "bench_desktop: no X display (run bench/desktop/run)\n");
    return 1;
  }
  if (centre_pixel(display) != 0) {
    std::fprintf(stderr, "bench_desktop: the root window must be black (Xvfb -br)\n");
    return 1;
  }
  const std::string self = "/proc/self/exe";
  char path[4096] = {};
  const auto length = ::readlink(self.c_str(), path, sizeof path - 1);
  const std::string bench = length > 0 ? std::string(path, static_cast<std::size_t>(length)) : self;
  const std::string velmora = std::string(VELMORA_BIN_DIR) + "/velmora";

  std::vector<double> bare_paint, bare_memory, paint, memory;
  for (int round = 0; round < rounds; ++round) {
    const Sample bare = measure(display, bench, {"--bare"});
    const Sample ours = measure(display, velmora, {});
    std::printf("round %d: bare %.0f ms %.0f MB | velmora %.0f ms %.0f MB\n", round + 1, bare.paint_ms, bare.memory_mb,
                ours.paint_ms, ours.memory_mb);
    bare_paint.push_back(bare.paint_ms);
    bare_memory.push_back(bare.memory_mb);
    paint.push_back(ours.paint_ms);
    memory.push_back(ours.memory_mb);
  }
  const double ratio = median(paint) / median(bare_paint);
  std::printf("first paint (median of %d): velmora %.0f ms, bare WebKitGTK window %.0f ms, ratio %.2f (goal <= 1.30)\n",
              rounds, median(paint), median(bare_paint), ratio);
  std::printf("memory, all processes (PSS, median): velmora %.0f MB, bare window %.0f MB (goal <= 300 MB)\n",
              median(memory), median(bare_memory));
  XCloseDisplay(display);
  return 0;
}
