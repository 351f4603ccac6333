/*
 * An HTTP front through which tests steer the running backend from outside the process. Its
 * handlers check the query or body and then hand the work to the scenario, the live configuration
 * or the ledger, which they share with the rest of the server by reference. Changes answer 204,
 * malformed input 400 and an unknown account or order 404; reads answer with JSON or, for the log,
 * a JSON object per line. The constructor sets up the routes, after which bind comes before start.
 */
#include "control_front.h"

#include "listener.h"
#include "orders.h"

namespace backend {

// The references must outlive this object, and the handlers capture `this`, so it must stay in
// place while the listener runs. The ports text is fixed here, before bind() is called on this
// object.
ControlFront::ControlFront(Scenario& scenario, LiveConfiguration& live, Ledger& ledger, const DataStore& data,
                           std::string portsJson)
    : server_(std::make_unique<httplib::Server>()),
      scenario_(scenario),
      live_(live),
      ledger_(ledger),
      data_(data),
      portsJson_(std::move(portsJson)) {
  server_->Post("/overrides", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string path = req.get_param_value("path");
    if (path.empty()) {
      res.status = 400;
      res.set_content("override: the query lacks \"path\"\n", "text/plain");
      return;
    }
    // Override::fromJson throws on a malformed text before push is reached, so a refused request
    // queues nothing.
    try {
      scenario_.push(path, Override::fromJson(req.body));
      res.status = 204;
    } catch (const std::exception& e) {
      res.status = 400;
      res.set_content(std::string(e.what()) + "\n", "text/plain");
    }
  });
  server_->Delete("/overrides", [this](const httplib::Request&, httplib::Response& res) {
    scenario_.clearOverrides();
    res.status = 204;
  });
  server_->Get("/log", [this](const httplib::Request&, httplib::Response& res) {
    std::string text;
    for (const auto& line : scenario_.logLines()) text += line + "\n";
    res.set_content(text, "application/x-ndjson");
  });
  server_->Delete("/log", [this](const httplib::Request&, httplib::Response& res) {
    scenario_.clearLog();
    res.status = 204;
  });
  // Takes a named variant, a patch in the body, or both. The variant goes first, so the body is
  // laid over it; if the body then fails, the answer is 400 but the variant stays applied.
  server_->Put("/configuration", [this](const httplib::Request& req, httplib::Response& res) {
    try {
      if (req.has_param("variant"))
        live_.patchVariant(data_.file("configuration_variants"), req.get_param_value("variant"));
      if (!req.body.empty()) live_.patch(req.body);
      res.status = 204;
    } catch (const std::out_of_range& e) {
      res.status = 404;
      res.set_content(std::string(e.what()) + "\n", "text/plain");
    } catch (const std::exception& e) {
      res.status = 400;
      res.set_content(std::string(e.what()) + "\n", "text/plain");
    }
  });
  // The plan of account `uid` ends `seconds` (may be negative) after the
  // server's clock.
  server_->Post("/plans/end", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string uid = req.get_param_value("uid");
    long long seconds = 0;
    try {
      size_t used = 0;
      const std::string text = req.get_param_value("seconds");
      seconds = std::stoll(text, &used);
      // std::stoll stops at the first character it cannot use, so "5x" would pass as 5 without
      // this check.
      if (used != text.size()) throw std::invalid_argument("trailing text");
    } catch (const std::exception&) {
      res.status = 400;
      res.set_content("plans: the query lacks \"uid\" or an integer \"seconds\"\n", "text/plain");
      return;
    }
    // The lambda's result tells whether the account was found and so decides between 204 and 404.
    const bool found = ledger_.write([&](LedgerState& held) {
      for (auto& user : held.users) {
        if (user.value("uid", std::string()) != uid) continue;
        // Counted from the ledger's clock, so a moved clock is taken into account; seconds=-60
        // puts the end a minute into the past.
        user["plan"]["end"] = serverTime(held.now + std::chrono::seconds(seconds));
        return true;
      }
      return false;
    });
    res.status = found ? 204 : 404;
  });
  server_->Get("/ports", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(portsJson_, "application/json");
  });
  server_->Post("/reset", [this](const httplib::Request&, httplib::Response& res) {
    ledger_.reset();
    res.status = 204;
  });
  server_->Post("/clock", [this](const httplib::Request& req, httplib::Response& res) {
    // With exceptions turned off, a malformed body parses to a discarded value, which is no object
    // and so falls into the 400 below. A fraction such as 1.5 is refused as well.
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("offset_seconds") || !body["offset_seconds"].is_number_integer()) {
      res.status = 400;
      res.set_content("clock: the body lacks an integer \"offset_seconds\"\n", "text/plain");
      return;
    }
    ledger_.setClockOffset(std::chrono::seconds(body["offset_seconds"].get<long long>()));
    res.status = 204;
  });
  server_->Post("/orders/state", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string oid = req.get_param_value("oid");
    const std::string state = req.get_param_value("state");
    if (oid.empty() || state.empty()) {
      res.status = 400;
      res.set_content("orders: the query lacks \"oid\" or \"state\"\n", "text/plain");
      return;
    }
    // setOrderState works on the ledger state inside the write and reports whether it found the
    // order.
    const bool found = ledger_.write([&](LedgerState& held) { return setOrderState(held, oid, state); });
    res.status = found ? 204 : 404;
  });
  // The agent record of account `uid` takes `state` ("active" activates it
  // now); an account without one gets a fresh record.
  server_->Post("/agents/state", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string uid = req.get_param_value("uid");
    const std::string state = req.get_param_value("state");
    if (uid.empty() || state.empty()) {
      res.status = 400;
      res.set_content("agents: the query lacks \"uid\" or \"state\"\n", "text/plain");
      return;
    }
    const bool found = ledger_.write([&](LedgerState& held) {
      for (auto& user : held.users) {
        if (user.value("uid", std::string()) != uid) continue;
        // Indexing adds a null "agent" when the account has none, so the test below covers a
        // missing record and a null one alike.
        nlohmann::ordered_json& agent = user["agent"];
        if (!agent.is_object())
          agent = {{"id", "A-" + uid}, {"uid", uid}, {"email", ""}, {"usdt_wallet_address", ""}, {"activated_at", ""}};
        agent["status"] = state;
        // Another state leaves the stored activation time as it is; "active" sets it anew each
        // time, even on an agent already active.
        if (state == "active") agent["activated_at"] = serverTime(held.now);
        return true;
      }
      return false;
    });
    res.status = found ? 204 : 404;
  });
  // Sets the points balance of account `uid` (its score holds ten to a point).
  server_->Post("/points", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string uid = req.get_param_value("uid");
    long long points = 0;
    try {
      points = std::stoll(req.get_param_value("points"));
    } catch (const std::exception&) {
      res.status = 400;
      res.set_content("points: the query lacks an integer \"points\"\n", "text/plain");
      return;
    }
    const bool found = ledger_.write([&](LedgerState& held) {
      for (auto& user : held.users) {
        if (user.value("uid", std::string()) != uid) continue;
        // 25 points are stored as a score of 250.
        user["score"] = points * 10;
        return true;
      }
      return false;
    });
    res.status = found ? 204 : 404;
  });
  server_->Get("/cards", [this](const httplib::Request&, httplib::Response& res) {
    // The lambda returns a copy of the cards, so the text is made after the read has ended.
    res.set_content(ledger_.read([](const LedgerState& held) { return held.cards; }).dump(), "application/json");
  });
  server_->Get("/ledger", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(ledger_.snapshot().dump(), "application/json");
  });
  server_->Get("/outbox", [this](const httplib::Request& req, httplib::Response& res) {
    // With a contact given, only that contact's codes are listed; otherwise the whole outbox.
    const auto sent = req.has_param("contact") ? ledger_.outboxOf(req.get_param_value("contact")) : ledger_.outbox();
    res.set_content(sent.dump(), "application/json");
  });
}

// Stops the listener before the members its handlers use are destroyed.
ControlFront::~ControlFront() { stop(); }

// Returns the port the listener got. Call it before start(), which takes neither address nor port.
uint16_t ControlFront::bind(const std::string& address, uint16_t port) {
  return bindListener(*server_, address, port, "control");
}

void ControlFront::start() { startListener(*server_, thread_, "control"); }

void ControlFront::stop() { stopListener(*server_, thread_); }

}  // namespace backend
