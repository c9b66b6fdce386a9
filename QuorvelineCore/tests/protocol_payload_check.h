#pragma once

#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/protocol/control_message.h"

namespace quorveline::testsupport {

// Reads `payload` as T the way a receiver does: inside an envelope, through
// peek and the payload stage.
template <json::Record T>
T receive(const json::Json& payload) {
    json::Json message = {{"v", 1}, {"id", "m"}, {"ts", 0}, {"type", "t"}, {"payload", payload}};
    return ControlMessage::payload<T>(ControlMessage::peek(json::write(message)));
}

template <json::Record T>
bool isMalformed(const json::Json& payload) {
    try {
        receive<T>(payload);
    } catch (const ControlMessage::CodingError&) {
        return true;
    }
    return false;
}

// Starting from a complete valid payload: dropping or nulling a required
// member makes it malformed; dropping or nulling an optional one does not.
template <json::Record T>
void expectPresenceRules(const json::Json& complete, std::initializer_list<const char*> required,
                         std::initializer_list<const char*> optional) {
    ASSERT_FALSE(isMalformed<T>(complete)) << complete.dump();
    for (const char* key : required) {
        json::Json without = complete;
        without.erase(key);
        EXPECT_TRUE(isMalformed<T>(without)) << "without " << key;
        json::Json null = complete;
        null[key] = nullptr;
        EXPECT_TRUE(isMalformed<T>(null)) << "null " << key;
    }
    for (const char* key : optional) {
        json::Json without = complete;
        without.erase(key);
        EXPECT_FALSE(isMalformed<T>(without)) << "without " << key;
        json::Json null = complete;
        null[key] = nullptr;
        EXPECT_EQ(receive<T>(null), receive<T>(without)) << "null " << key;
    }
    // Every member named: nothing in the complete payload goes unchecked.
    EXPECT_EQ(complete.size(), required.size() + optional.size());
}

}  // namespace quorveline::testsupport
