/*
 * Turns the process's soft descriptor limit into a listener's share, then scales admission limits
 * to fit a given descriptor count. With 10240 descriptors, each share is (10240 - 2048) / 2 =
 * 4096.
 */
#include "QuorvelineCore/admission/descriptor_budget.h"

#include <sys/resource.h>

#include <algorithm>

namespace quorveline {

std::size_t descriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1024;
    return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t listenerDescriptorShare(std::size_t limit) {
    // Sizes are unsigned, so the comparison comes first: a limit of 2048 or less gives 0 instead
    // of wrapping to a huge share.
    return limit > descriptorsKeptForTheRest
               ? (limit - descriptorsKeptForTheRest) / crowdFacingListeners
               : 0;
}

AdmissionPolicy::Limits fitToDescriptors(AdmissionPolicy::Limits limits, std::size_t descriptors) {
    constexpr std::size_t fewestPlaces = 64;
    constexpr std::size_t shortestLine = 96;
    const std::size_t wanted = limits.places + limits.waitingLine;
    if (wanted <= descriptors)
        return limits;
    // Wanting 6144 places and a line of 2048 with 4096 descriptors gives a scale of 0.5, so 3072
    // and 1024.
    const double scale = static_cast<double>(descriptors) / static_cast<double>(wanted);
    limits.places = std::max(fewestPlaces, static_cast<std::size_t>(limits.places * scale));
    limits.waitingLine =
        std::max(shortestLine, static_cast<std::size_t>(limits.waitingLine * scale));
    limits.placesPerAddress = std::min(limits.placesPerAddress, limits.places);
    return limits;
}

}  // namespace quorveline
