/*
 * Reports the running program as unsigned, so keychainIsStable() answers false; current() keeps
 * the first result of detect() in a function-local static.
 */
#include "QuorvelineCore/identity/code_signature.h"

namespace quorveline::CodeSignature {

std::string_view rawValue(Kind kind) {
    switch (kind) {
        case Kind::certified:
            return "certified";
        case Kind::adHoc:
            return "adHoc";
        case Kind::unsignedCode:
            return "unsigned";
    }
    // Reached only by a value outside the enumerators.
    return "unsigned";
}

Kind detect() {
    return Kind::unsignedCode;
}

Kind current() {
    static const Kind kind = detect();
    return kind;
}

bool keychainIsStable() {
    return current() == Kind::certified;
}

}  // namespace quorveline::CodeSignature
