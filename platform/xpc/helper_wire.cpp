/*
 * Translates between the typed operations of the helper and their JSON arrays, in both directions.
 * On the client's side a RemoteProxy packs the parameters into an array, passes it to the sender
 * and unpacks the reply for the completion. On the helper's side dispatchCall() checks the array,
 * calls the matching method and packs what its completion delivers. Both sides rely on one table
 * of forms, so an operation's name, its parameter order and its types have to agree in the table,
 * in the proxy and in callExported().
 */
#include "xpc/helper_wire.h"

#include <map>
#include <vector>

namespace xpc {
namespace {

enum class Kind { kText, kBool, kInt32, kTextOrNull };

// The value kinds of one operation, by position. An empty reply list differs from an absent one:
// "setForce:state:completion:" is answered with [], "exitHelper" not at all.
struct Form {
  std::vector<Kind> args;
  // Absent for an operation that is never answered.
  std::optional<std::vector<Kind>> reply;
};

constexpr Kind T = Kind::kText;

// The single source for what checkArguments(), checkReply() and expectsReply() accept. As a
// function-local static it is built on first use, and C++ makes that initialization thread-safe.
const std::map<std::string, Form>& forms() {
  static const std::map<std::string, Form> table = {
      {"exitHelper", {{}, std::nullopt}},
      {"getVersionWithCompletion:", {{}, std::vector<Kind>{T, T}}},
      {"access:completion:", {{T}, std::vector<Kind>{Kind::kBool, T, T}}},
      {"tunnelInit:deviceApp:deviceName:deviceBrand:deviceModel:deviceOsVersion:completion:",
       {{T, T, T, T, T, T}, std::vector<Kind>{}}},
      {"getTunnelVersion:completion:", {{T}, std::vector<Kind>{T}}},
      {"iosOn:tlsMode:dnsMode:useProxy:completion:", {{T, T, T, Kind::kBool}, std::vector<Kind>{}}},
      {"iosOff:completion:", {{T}, std::vector<Kind>{}}},
      {"setHive:ip:port:hive:dnsProtocol:uploadSpeedLimit:downloadSpeedLimit:ipv6Enable:completion:",
       {{T, T, T, T, T, T, T, T}, std::vector<Kind>{}}},
      {"setToken:app:uid:token:device:version:completion:", {{T, T, T, T, T, T}, std::vector<Kind>{}}},
      {"setForce:state:completion:", {{T, T}, std::vector<Kind>{}}},
      {"setRule:rules:completion:", {{T, T}, std::vector<Kind>{}}},
      {"inAppUpdateWithPath:processID:reply:", {{T, Kind::kInt32}, std::vector<Kind>{Kind::kTextOrNull}}},
  };
  return table;
}

bool fits(Kind kind, const Json& value) {
  switch (kind) {
    case Kind::kText:
      return value.is_string();
    case Kind::kBool:
      return value.is_boolean();
    case Kind::kInt32:
      // The value is read with 64 bits so that the range can be tested before it is narrowed:
      // 2147483647 fits, 2147483648 does not, and 5.0 fails because it is not an integer.
      return value.is_number_integer() && value.get<std::int64_t>() >= INT32_MIN &&
             value.get<std::int64_t>() <= INT32_MAX;
    case Kind::kTextOrNull:
      return value.is_string() || value.is_null();
  }
  return false;
}

std::optional<std::string> checkValues(const std::string& op, const std::vector<Kind>& kinds, const Json& values,
                                       const char* what) {
  // The count must match exactly, so missing and surplus values are both refused. An access call
  // with no arguments gives "access:completion:: expected 1 arguments".
  if (!values.is_array() || values.size() != kinds.size())
    return op + ": expected " + std::to_string(kinds.size()) + " " + what;
  // Positions in the message count from 0, so a wrong first argument is reported as "arguments 0".
  for (std::size_t i = 0; i < kinds.size(); ++i)
    if (!fits(kinds[i], values[i])) return op + ": " + what + " " + std::to_string(i) + " has the wrong type";
  return std::nullopt;
}

// Needs a string at position i, otherwise the JSON library throws; the values have to pass
// checkValues() first.
std::string text(const Json& args, std::size_t i) { return args[i].get<std::string>(); }

// The proxy of the client: one call per operation through the sender.
class RemoteProxy final : public KIVHelperProtocol {
 public:
  RemoteProxy(CallSender send, ErrorHandler onError) : send_(std::move(send)), onError_(std::move(onError)) {}

  void exitHelper() override {
    // The empty callback is a placeholder, as the form of this operation has no reply.
    call("exitHelper", Json::array(), [](const Json&) {});
  }
  void getVersionWithCompletion(VersionReply completion) override {
    call("getVersionWithCompletion:", Json::array(),
         [completion](const Json& r) { completion(text(r, 0), text(r, 1)); });
  }
  void access(const std::string& dylib, AccessReply completion) override {
    // Json::array() makes sure that a single value still travels as a one-element array.
    call("access:completion:", Json::array({dylib}),
         [completion](const Json& r) { completion(r[0].get<bool>(), text(r, 1), text(r, 2)); });
  }
  void tunnelInit(const std::string& dylib, const std::string& deviceApp, const std::string& deviceName,
                  const std::string& deviceBrand, const std::string& deviceModel, const std::string& deviceOsVersion,
                  Done completion) override {
    callDone("tunnelInit:deviceApp:deviceName:deviceBrand:deviceModel:deviceOsVersion:completion:",
             {dylib, deviceApp, deviceName, deviceBrand, deviceModel, deviceOsVersion}, std::move(completion));
  }
  void getTunnelVersion(const std::string& dylib, TextReply completion) override {
    call("getTunnelVersion:completion:", Json::array({dylib}), [completion](const Json& r) { completion(text(r, 0)); });
  }
  void iosOn(const std::string& dylib, const std::string& tlsMode, const std::string& dnsMode, bool useProxy,
             Done completion) override {
    // The braces become a JSON array that keeps each value's own type, so useProxy travels as true
    // or false and not as text.
    callDone("iosOn:tlsMode:dnsMode:useProxy:completion:", {dylib, tlsMode, dnsMode, useProxy}, std::move(completion));
  }
  void iosOff(const std::string& dylib, Done completion) override {
    callDone("iosOff:completion:", {dylib}, std::move(completion));
  }
  void setHive(const std::string& dylib, const std::string& ip, const std::string& port, const std::string& hive,
               const std::string& dnsProtocol, const std::string& uploadSpeedLimit,
               const std::string& downloadSpeedLimit, const std::string& ipv6Enable, Done completion) override {
    callDone("setHive:ip:port:hive:dnsProtocol:uploadSpeedLimit:downloadSpeedLimit:ipv6Enable:completion:",
             {dylib, ip, port, hive, dnsProtocol, uploadSpeedLimit, downloadSpeedLimit, ipv6Enable},
             std::move(completion));
  }
  void setToken(const std::string& dylib, const std::string& app, const std::string& uid, const std::string& token,
                const std::string& device, const std::string& version, Done completion) override {
    callDone("setToken:app:uid:token:device:version:completion:", {dylib, app, uid, token, device, version},
             std::move(completion));
  }
  void setForce(const std::string& dylib, const std::string& state, Done completion) override {
    callDone("setForce:state:completion:", {dylib, state}, std::move(completion));
  }
  void setRule(const std::string& dylib, const std::string& rules, Done completion) override {
    callDone("setRule:rules:completion:", {dylib, rules}, std::move(completion));
  }
  void inAppUpdateWithPath(const std::string& installerPath, std::int32_t processID, UpdateReply reply) override {
    call("inAppUpdateWithPath:processID:reply:", Json::array({installerPath, processID}), [reply](const Json& r) {
      // JSON null stands for the absent error, which means success; a string, even an empty one,
      // is an error.
      reply(r[0].is_null() ? std::nullopt : std::optional<std::string>(r[0].get<std::string>()));
    });
  }

 private:
  void call(const std::string& op, Json args, std::function<void(const Json&)> onReply) {
    // The error handler is copied into every call, so one handler serves all calls of this proxy,
    // and more than one of them may fail.
    send_(op, std::move(args), std::move(onReply), onError_);
  }
  void callDone(const std::string& op, Json args, Done completion) {
    // The reply is an empty array by the time it gets here, so there is nothing to unpack and its
    // arrival alone is the signal.
    call(op, std::move(args), [completion](const Json&) { completion(); });
  }

  CallSender send_;
  ErrorHandler onError_;
};

// Declared here and defined at the end, after dispatchCall(). Both unnamed namespaces are the same
// one within this source, so the two refer to one function.
void callExported(KIVHelperProtocol& exported, const std::string& op, const Json& a, const Answer& answer);

}  // namespace

std::optional<std::string> checkArguments(const std::string& op, const Json& args) {
  auto form = forms().find(op);
  // Names must match the table exactly, colons included: "iosOff:completion" without the last
  // colon is unknown.
  if (form == forms().end()) return "unknown operation " + op;
  return checkValues(op, form->second.args, args, "arguments");
}

std::optional<std::string> checkReply(const std::string& op, const Json& reply) {
  auto form = forms().find(op);
  // An unknown operation and one that is never answered are refused alike; testing for the absent
  // list also has to come before it is dereferenced below.
  if (form == forms().end() || !form->second.reply) return op + ": no reply expected";
  return checkValues(op, *form->second.reply, reply, "reply values");
}

bool expectsReply(const std::string& op) {
  auto form = forms().find(op);
  // False for an unknown operation as well, so the result does not tell whether the name exists.
  return form != forms().end() && form->second.reply.has_value();
}

std::shared_ptr<KIVHelperProtocol> makeRemoteProxy(CallSender send, ErrorHandler onError) {
  return std::make_shared<RemoteProxy>(std::move(send), std::move(onError));
}

std::optional<std::string> dispatchCall(KIVHelperProtocol& exported, const std::string& op, const Json& a,
                                        Answer answer) {
  // This check has to come first: callExported() indexes and converts the values without testing
  // them again. When it fails, the object is not called and `answer` is not used, so the caller
  // must report the returned reason itself.
  if (auto wrong = checkArguments(op, a)) return wrong;
  try {
    callExported(exported, op, a, answer);
  } catch (const HelperFailure& failure) {
    // A failure thrown by the object counts as dispatched: its text goes to `answer`, and the
    // function still returns nothing. Only HelperFailure is caught; other exceptions pass through
    // to the caller.
    answer(std::nullopt, std::string(failure.what()));
  }
  return std::nullopt;
}

namespace {

// Expects a known operation with checked arguments. There is no branch for other names, so an
// operation added to the table but not here would pass the check and then never be called or
// answered.
void callExported(KIVHelperProtocol& exported, const std::string& op, const Json& a, const Answer& answer) {
  // Shared by the operations whose completion carries no values. It copies `answer`, because the
  // object may complete after this function has returned.
  auto done = [answer] { answer(Json::array(), std::nullopt); };
  // The one branch that leaves `answer` unused, matching the absent reply form in the table.
  if (op == "exitHelper") {
    exported.exitHelper();
  } else if (op == "getVersionWithCompletion:") {
    exported.getVersionWithCompletion([answer](std::string version, std::string build) {
      answer(Json::array({version, build}), std::nullopt);
    });
  } else if (op == "access:completion:") {
    exported.access(text(a, 0), [answer](bool ok, std::string code, std::string message) {
      // The order ok, code, message is the one that the table checks and the proxy unpacks, for
      // example [true, "0", "ready"].
      answer(Json::array({ok, code, message}), std::nullopt);
    });
  } else if (op == "tunnelInit:deviceApp:deviceName:deviceBrand:deviceModel:deviceOsVersion:completion:") {
    exported.tunnelInit(text(a, 0), text(a, 1), text(a, 2), text(a, 3), text(a, 4), text(a, 5), done);
  } else if (op == "getTunnelVersion:completion:") {
    exported.getTunnelVersion(text(a, 0),
                              [answer](std::string version) { answer(Json::array({version}), std::nullopt); });
  } else if (op == "iosOn:tlsMode:dnsMode:useProxy:completion:") {
    exported.iosOn(text(a, 0), text(a, 1), text(a, 2), a[3].get<bool>(), done);
  } else if (op == "iosOff:completion:") {
    exported.iosOff(text(a, 0), done);
  } else if (op == "setHive:ip:port:hive:dnsProtocol:uploadSpeedLimit:downloadSpeedLimit:ipv6Enable:completion:") {
    exported.setHive(text(a, 0), text(a, 1), text(a, 2), text(a, 3), text(a, 4), text(a, 5), text(a, 6), text(a, 7),
                     done);
  } else if (op == "setToken:app:uid:token:device:version:completion:") {
    exported.setToken(text(a, 0), text(a, 1), text(a, 2), text(a, 3), text(a, 4), text(a, 5), done);
  } else if (op == "setForce:state:completion:") {
    exported.setForce(text(a, 0), text(a, 1), done);
  } else if (op == "setRule:rules:completion:") {
    exported.setRule(text(a, 0), text(a, 1), done);
  } else if (op == "inAppUpdateWithPath:processID:reply:") {
    exported.inAppUpdateWithPath(text(a, 0), a[1].get<std::int32_t>(), [answer](std::optional<std::string> error) {
      // The reply has one element in either case: [null] for success, or the error text, which the
      // proxy turns back into an optional.
      answer(Json::array({error ? Json(*error) : Json(nullptr)}), std::nullopt);
    });
  }
}

}  // namespace

}  // namespace xpc
