#pragma once

#include <QObject>
#include <QTest>

#include <chrono>
#include <optional>
#include <stdexcept>

#include "base/asyncresult.h"

// Tests only: runs an asynchronous call to its answer on the event loop. start(context, done)
// makes the call; the answer comes back, or std::runtime_error after `limit`.
template <class Answer, class Start>
Answer awaitAnswer(Start start, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::optional<Answer> answer;
    QObject context;
    start(&context, [&answer](Answer a) { answer.emplace(std::move(a)); });
    if (!QTest::qWaitFor([&] { return answer.has_value(); }, int(limit.count())))
        throw std::runtime_error("no answer within the time limit");
    return std::move(*answer);
}
