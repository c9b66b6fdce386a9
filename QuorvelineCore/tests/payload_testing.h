#pragma once

// Shorthands for the payload tests: read a record from JSON text the way the
// envelope reader does, and write one the way the envelope writer does.

#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "QuorvelineCore/common/json.h"

namespace quorveline::testing {

template <typename T>
T readPayload(std::string_view text) {
    return json::decode<T>(json::parse(text));
}

template <typename T>
std::string written(const T& record) {
    return json::write(record.toJson());
}

// The failure message of reading `text` as T, or "" when it reads.
template <typename T>
std::string readFailure(std::string_view text) {
    try {
        (void)readPayload<T>(text);
    } catch (const json::JsonReadError& e) {
        return e.message();
    }
    return "";
}

}  // namespace quorveline::testing
