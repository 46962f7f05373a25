#pragma once
// Runs the tour's scripts in the main world of a page and waits for their
// answers with a deadline, keeping the event loop turning meanwhile.

#include <QJsonArray>
#include <QJsonValue>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include <QWebEnginePage>

namespace wg::tour {

// Keeps the event loop running for the given time.
void pause(std::chrono::milliseconds time);

// Polls `ready` every `interval` until it is true or the time is up.
bool waitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval = std::chrono::milliseconds(100));

// A JSON value the way JavaScript reads it as a condition.
bool truthy(const QJsonValue& v);

class PageDriver {
  public:
    explicit PageDriver(QWebEnginePage* page) : page_(page) {}

    // Runs `body` as the body of a function of `a` (the argument array) with
    // the helpers `$` (querySelector), `$$` (querySelectorAll as an array) and
    // `vis` (element shown) in scope; returns the function's value through
    // JSON. Arguments travel as a JSON literal, never spliced into the code.
    // Empty when the page gave no answer (a navigation, the time limit) or the
    // function threw; `error` then says which.
    std::optional<QJsonValue> call(const QString& body, const QJsonArray& args = {},
                                   QString* error = nullptr,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Calls `body` until it returns a truthy value or the time is up; returns
    // that value. `last` receives the last answer or error text.
    std::optional<QJsonValue> waitFor(const QString& body, const QJsonArray& args,
                                      std::chrono::milliseconds timeout, QString* last = nullptr);

    QWebEnginePage* page() const { return page_; }

  private:
    QPointer<QWebEnginePage> page_;
};

}  // namespace wg::tour
