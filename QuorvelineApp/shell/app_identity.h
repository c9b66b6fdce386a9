#pragma once

namespace quorveline::app {

// How the application names itself to the desktop, its logs and its files.
inline constexpr const char* kApplicationName = "Quorveline";
inline constexpr const char* kApplicationId = "dev.quorveline.mac";
inline constexpr const char* kUrlScheme = "quorveline";
// The application's own log subsystem (the core library logs under its own).
inline constexpr const char* kLogSubsystem = "dev.quorveline.mac";

// The user-facing version, as the build states it.
#ifdef QUORVELINE_VERSION
inline constexpr const char* kMarketingVersion = QUORVELINE_VERSION;
#else
inline constexpr const char* kMarketingVersion = nullptr;
#endif

}  // namespace quorveline::app
