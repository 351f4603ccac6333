// A small stand-in for libApp.so, loaded by path as `App` is, so that the
// loading path, the channels in both directions and the program's window
// behaviour are tested for real.
//
// Channel "brask.test/app" (served here):
//   "echo"       answers its arguments
//   "fail"       answers the error ("test_failure", "asked to fail", arguments)
//   "twice"      answers "first", then tries a second answer
//   "stats"      answers {"second_refused": whether that second answer was refused,
//                         "argv": the arguments the entry was given}
//   "call_host"  calls {"method"} with {"args"} on the channel {"channel"}
//                (default "brask.test/host") and gives the program's answer,
//                of whatever kind, as its own
//   else         the not-implemented marker
//
// When BRASK_TEST_EVENTS names a file, it appends one line per event there:
// "started", "shown", "hidden", "painted", "initial <link or null>" and
// "link <link>" (from the deep-link plug-in). SIGUSR1 closes the window.
#include "embedding/app_entry.h"
#include "embedding/method_channel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QWidget>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using embedding::MethodCall;
using embedding::MethodChannel;
using embedding::MethodResponse;
using embedding::MethodResult;
using json = nlohmann::ordered_json;

void note(const QString& event) {
  const QString path = qEnvironmentVariable("BRASK_TEST_EVENTS");
  if (path.isEmpty()) return;
  QFile file(path);
  if (file.open(QIODevice::Append)) file.write((event + "\n").toUtf8());
}

// Notes the window's showing and hiding and the first paint of `App`'s content.
class WindowWatcher : public QObject {
 public:
  WindowWatcher(QWidget* window, QWidget* content) : QObject(window), window_(window), content_(content) {
    window->installEventFilter(this);
    content->installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Show) note("shown");
    if (watched == window_ && event->type() == QEvent::Hide) note("hidden");
    if (watched == content_ && event->type() == QEvent::Paint && !painted_) {
      painted_ = true;
      note("painted");
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* window_;
  QWidget* content_;
  bool painted_ = false;
};

struct TestApp {
  embedding::BinaryMessenger* messenger = nullptr;
  std::optional<MethodChannel> app;
  std::optional<MethodChannel> deepLinks;
  bool secondRefused = false;
  json argv = json::array();
};

TestApp* testApp = nullptr;
int closePipe[2] = {-1, -1};

void onUsr1(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t written = write(closePipe[0], &byte, 1);
}

void answerLike(const MethodResult& result, const MethodResponse& response) {
  switch (response.kind) {
    case MethodResponse::Kind::success:
      result.success(response.value);
      break;
    case MethodResponse::Kind::error:
      result.error(response.code, response.message, response.details);
      break;
    case MethodResponse::Kind::notImplemented:
      result.notImplemented();
      break;
  }
}

void handle(const MethodCall& call, MethodResult result) {
  if (call.method == "echo") {
    result.success(call.arguments);
  } else if (call.method == "fail") {
    result.error("test_failure", "asked to fail", call.arguments);
  } else if (call.method == "twice") {
    result.success("first");
    testApp->secondRefused = !result.success("second");
  } else if (call.method == "stats") {
    result.success({{"second_refused", testApp->secondRefused}, {"argv", testApp->argv}});
  } else if (call.method == "call_host" && call.arguments.is_object()) {
    MethodChannel(*testApp->messenger, call.arguments.value("channel", "brask.test/host"))
        .invokeMethod(call.arguments.value("method", ""), call.arguments.value("args", json()),
                      [result](const MethodResponse& response) { answerLike(result, response); });
  } else {
    result.notImplemented();
  }
}

void listenForLinks(embedding::BinaryMessenger& messenger) {
  testApp->deepLinks.emplace(messenger, "brask.plugins/deep_links");
  testApp->deepLinks->setMethodCallHandler([](const MethodCall& call, MethodResult result) {
    if (call.method == "handleLink" && call.arguments.is_string())
      note("link " + QString::fromStdString(call.arguments));
    result.success();
  });
  testApp->deepLinks->invokeMethod("getInitialLink", nullptr, [](const MethodResponse& response) {
    note("initial " + QString::fromStdString(response.value.is_string() ? response.value.get<std::string>() : "null"));
    testApp->deepLinks->invokeMethod("listen");
  });
}

void closeWindowOnUsr1(QWidget* window) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, closePipe) != 0) return;
  auto* notifier = new QSocketNotifier(closePipe[1], QSocketNotifier::Read, window);
  QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
    char byte;
    [[maybe_unused]] ssize_t got = read(closePipe[1], &byte, 1);
    window->close();
  });
  signal(SIGUSR1, onUsr1);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int BraskAppMain(embedding::BinaryMessenger* messenger,
                                                                   QWidget* container, int argc, char** argv) {
  testApp = new TestApp;
  for (int i = 0; i < argc; ++i) testApp->argv.push_back(argv[i]);
  testApp->app.emplace(*messenger, "brask.test/app");
  testApp->messenger = messenger;
  testApp->app->setMethodCallHandler(handle);

  auto* layout = new QVBoxLayout(container);
  auto* label = new QLabel("Test App", container);
  label->setObjectName("test_app_label");
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet("font-size: 32px; background: #2d6cdf; color: white;");
  layout->addWidget(label);

  QWidget* window = container->window();
  // The program shows its window before the entry runs; later showing and
  // hiding are seen by the watcher.
  new WindowWatcher(window, label);
  if (window->isVisible()) note("shown");
  if (!qEnvironmentVariableIsEmpty("BRASK_TEST_EVENTS")) {
    closeWindowOnUsr1(window);
    listenForLinks(*messenger);
  }
  note("started");
  return qEnvironmentVariableIntValue("BRASK_TEST_APP_STATUS");
}
