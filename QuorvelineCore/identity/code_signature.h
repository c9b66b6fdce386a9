#pragma once

#include <string_view>

namespace quorveline {

// How the running program is signed, which decides whether a keychain backed by
// code identity can hold its key. Linux binaries carry no such signature, so the
// answer here is always `unsignedCode`.
namespace CodeSignature {

enum class Kind { certified, adHoc, unsignedCode };

std::string_view rawValue(Kind kind);

// Computed once per process.
Kind current();
Kind detect();
bool keychainIsStable();

}  // namespace CodeSignature

}  // namespace quorveline
