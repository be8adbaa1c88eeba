// Files dragged into windows under Xvfb: a real GTK drag from a source window of this process,
// driven by the X test pointer. A remote-desktop window hands them to its session page as a DOM
// drop with real File objects; the main window and a login-like window refuse them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.hpp"
#include "support/gtk_test_util.hpp"
#include "support/test_app.hpp"

namespace {

using nlohmann::json;
using testing_support::pump_until;
using testing_support::toplevel_titled;

// The session page: records the drag events it gets, in order (a run of dragover counts once),
// and reports what its drop received, reading each file's first and last 16 bytes.
const std::string kSessionPage = R"(<!doctype html><html><head><meta charset="utf-8"><style>
html,body{margin:0;height:100%}</style></head><body><script>
var udalosti = [];
function posli(co) {
  fetch('/report?okno=' + encodeURIComponent(location.search.slice(1)),
        {method: 'POST', body: JSON.stringify(co)});
}
['dragenter', 'dragover', 'dragleave', 'drop'].forEach(function (typ) {
  document.addEventListener(typ, function (e) {
    e.preventDefault();
    if (udalosti[udalosti.length - 1] !== typ) udalosti.push(typ);
    if (typ !== 'drop') return;
    var subory = Array.prototype.slice.call(e.dataTransfer.files);
    Promise.all(subory.map(function (f) {
      return Promise.all([f.slice(0, 16).text(), f.slice(Math.max(0, f.size - 16)).text()])
        .then(function (c) {
          return {meno: f.name, velkost: f.size, typ: f.type, subor: f instanceof File,
                  zaciatok: c[0], koniec: c[1]};
        });
    })).then(function (s) {
      posli({udalosti: udalosti, x: e.clientX, y: e.clientY,
             typy: Array.prototype.slice.call(e.dataTransfer.types), subory: s});
    });
  });
});
</script></body></html>)";

class PageServer {
 public:
  PageServer() {
    server_.Get("/s", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kSessionPage, "text/html; charset=utf-8");
    });
    server_.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard l(m_);
      reports_.emplace_back(req.get_param_value("okno"), json::parse(req.body, nullptr, false));
      res.set_content("ok", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~PageServer() {
    server_.stop();
    thread_.join();
  }
  std::string page(const std::string& okno) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/s?" + okno;
  }
  std::vector<std::pair<std::string, json>> reports() {
    std::lock_guard l(m_);
    return reports_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex m_;
  std::vector<std::pair<std::string, json>> reports_;
};

// A small window whose only widget starts a drag of `uris`; records how each drag ended.
struct DragSource {
  std::vector<std::string> uris;
  GtkWidget* window = nullptr;
  int ended = 0;
  int failed = 0;

  DragSource() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "zdroj");
    gtk_window_set_default_size(GTK_WINDOW(window), 160, 100);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* sel, guint,
                                    guint, gpointer p) {
                       auto* self = static_cast<DragSource*>(p);
                       std::vector<gchar*> list;
                       for (auto& u : self->uris) list.push_back(u.data());
                       list.push_back(nullptr);
                       gtk_selection_data_set_uris(sel, list.data());
                     }),
                     this);
    g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer p) {
                       ++static_cast<DragSource*>(p)->ended;
                     }),
                     this);
    g_signal_connect(box, "drag-failed",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult, gpointer p) {
                       ++static_cast<DragSource*>(p)->failed;
                       return FALSE;
                     }),
                     this);
    gtk_widget_show_all(window);
    gtk_window_move(GTK_WINDOW(window), 0, 600);
  }
  ~DragSource() { gtk_widget_destroy(window); }
};

// Moves a top-level window and waits until it is mapped there.
bool place(GtkWindow* w, int x, int y, int width, int height) {
  gtk_window_resize(w, width, height);
  gtk_window_move(w, x, y);
  return pump_until([&] {
    int px = -1, py = -1;
    gtk_window_get_position(w, &px, &py);
    return gtk_widget_get_mapped(GTK_WIDGET(w)) && px == x && py == y;
  });
}

// A real drag with the X test pointer from the source window (at 0,600) to (x, y) on the
// screen; the main loop runs meanwhile. Answers once the source has seen the drag end.
bool drag_to(DragSource& source, int x, int y) {
  const int ended = source.ended;
  const std::string cmd = "xdotool mousemove 80 650 mousedown 1 mousemove 90 655 sleep 0.2 "
                          "mousemove 100 660 sleep 0.2 mousemove " + std::to_string(x - 10) + " " +
                          std::to_string(y - 10) + " sleep 0.3 mousemove " + std::to_string(x) +
                          " " + std::to_string(y) + " sleep 0.3 mouseup 1";
  std::thread pointer([cmd] { (void)std::system(cmd.c_str()); });
  const bool done = pump_until([&] { return source.ended > ended; });
  pointer.join();
  return done;
}

// The highest resident memory of this process and of every process it started (the webview's).
long peak_kib() {
  auto hwm = [](const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    return 0L;
  };
  long peak = hwm("self");
  const std::string me = std::to_string(getpid());
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
      std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      // After ") S " comes the parent's pid.
      std::string rest = text.substr(close + 4);
      if (rest.substr(0, rest.find(' ')) == me) peak = std::max(peak, hwm(e->d_name));
    }
    closedir(d);
  }
  return peak;
}

TEST(DropGui, DesktopWindowHandsDroppedFilesToItsPageOthersRefuse) {
  testing_support::TempDir dir;
  const auto p = [&](const char* n) { return dir.path() / n; };
  testing_support::write_file(p("správa.txt"), "ahoj svet, toto je správa\n");
  // One gibibyte that takes no disk: a hole with a marker at its end.
  constexpr off_t kVelky = off_t(1) << 30;
  {
    int fd = open(p("velky.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kVelky), 0);
    ASSERT_EQ(pwrite(fd, "KONIEC-VELKEHO!!", 16, kVelky - 16), 16);
    close(fd);
  }
  std::filesystem::create_directory(p("priecinok"));
  ASSERT_EQ(mkfifo(p("rura").c_str(), 0600), 0);

  PageServer pages;
  auto shell =
      platform::create_shell(testing_support::echo_shell_config("com.velmor.test.drop", "hlavne"));
  ASSERT_TRUE(shell.has_value()) << shell.error();

  platform::WindowConfig plocha;
  plocha.label = "plocha-111222333";
  plocha.title = "plocha";
  plocha.url = pages.page("plocha");
  plocha.file_drop = false;
  plocha.page_gets_dropped_files = true;
  ASSERT_TRUE((*shell)->create_window(plocha));
  // Like the login window: a remote page that may navigate anywhere.
  platform::WindowConfig prihlasenie;
  prihlasenie.label = "prihlasenie";
  prihlasenie.title = "prihlasenie";
  prihlasenie.url = pages.page("prihlasenie");
  prihlasenie.on_navigate = [](const std::string&) { return true; };
  ASSERT_TRUE((*shell)->create_window(prihlasenie));

  ASSERT_TRUE(place(toplevel_titled("hlavne"), 0, 0, 300, 200));
  ASSERT_TRUE(place(toplevel_titled("prihlasenie"), 320, 0, 300, 200));
  ASSERT_TRUE(place(toplevel_titled("plocha"), 300, 260, 600, 300));
  DragSource source;
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(source.window); }));
  for (const char* n : {"správa.txt", "priecinok", "velky.bin", "rura"}) {
    gchar* uri = g_filename_to_uri(p(n).c_str(), nullptr, nullptr);
    source.uris.emplace_back(uri);
    g_free(uri);
  }
  auto view_of = [](const char* title) {
    return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(toplevel_titled(title))));
  };
  for (const char* t : {"hlavne", "prihlasenie", "plocha"})
    ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view_of(t)); })) << t;
  const std::string login_uri = webkit_web_view_get_uri(view_of("prihlasenie"));

  struct Case {
    const char* name;
    int x, y;  // on the screen
    bool accepted;
  } cases[] = {
      {"main window", 150, 100, false},
      {"login window", 470, 100, false},
      {"remote-desktop window", 500, 400, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int failed = source.failed;
    ASSERT_TRUE(drag_to(source, c.x, c.y));
    EXPECT_EQ(source.failed - failed, c.accepted ? 0 : 1);
  }
  ASSERT_TRUE(pump_until([&] { return !pages.reports().empty(); })) << "no drop reached the page";
  auto reports = pages.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, "plocha");
  const json& r = reports[0].second;
  EXPECT_EQ(r["udalosti"], json::parse(R"(["dragenter","dragover","drop"])")) << r.dump();
  // The drop point, in the page: the window's inner origin is where it was placed.
  EXPECT_NEAR(r["x"].get<int>(), 200, 2) << r.dump();
  EXPECT_NEAR(r["y"].get<int>(), 140, 2) << r.dump();
  EXPECT_EQ(r["typy"], json::parse(R"(["Files"])"));
  EXPECT_EQ(r["subory"], json::parse(R"([
    {"meno":"správa.txt","velkost":27,"typ":"text/plain","subor":true,
     "zaciatok":"ahoj svet, toto ","koniec":"toto je správa\n"},
    {"meno":"velky.bin","velkost":1073741824,"typ":"","subor":true,
     "zaciatok":"\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0000",
     "koniec":"KONIEC-VELKEHO!!"}])"))
      << r.dump(2);
  // The login-like window stayed on its page.
  EXPECT_EQ(webkit_web_view_get_uri(view_of("prihlasenie")), login_uri);
  // Nothing held the large file in memory: no process of ours came near its size.
  EXPECT_LT(peak_kib(), 512 * 1024) << "KiB";
}

}  // namespace
