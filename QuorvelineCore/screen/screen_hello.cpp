/*
 * Turns the screen hello and its nested display mode, decoder and touch records into JSON and
 * back, and checks the bounds of a hello that has been read. Reading has two steps: fromJson
 * settles only presence and type, then validate() judges the values, so a hello fresh from
 * fromJson may still be out of range. ScreenJSON::decodeObject runs both in that order, after its
 * own path checks. The nested records have no validate() of their own; the hello's reaches into
 * them.
 */
#include "QuorvelineCore/screen/screen_hello.h"

#include <cmath>
#include <sstream>

#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/common/unicode_text.h"

namespace quorveline {

namespace {

void fail(const char* message) {
    throw ScreenJSON::Error(message);
}

// An absent value counts as finite, so optional members need no presence test of their own. NaN
// and both infinities fail.
bool isFinite(const std::optional<double>& value) {
    return !value || std::isfinite(*value);
}

// Takes one to five ASCII digits, so a sign, a space or a number above 99999 is refused. Leading
// zeros and a plain "0" pass.
bool isDigits(std::string_view text) {
    if (text.empty() || text.size() > 5)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// "^[0-9]{1,5}x[0-9]{1,5}$"
bool isWindowText(std::string_view text) {
    // Splits at the first 'x'; a second one lands in the right half and fails the digit test.
    // "1280x800" gives "1280" and "800", while "1280x" leaves an empty right half, which isDigits
    // refuses.
    const auto cross = text.find('x');
    return cross != std::string_view::npos && isDigits(text.substr(0, cross)) &&
           isDigits(text.substr(cross + 1));
}

}  // namespace

json::Json ScreenDisplayMode::toJson() const {
    json::Json j = json::Json::object();
    json::put(j, "id", id);
    json::put(j, "w", w);
    json::put(j, "h", h);
    json::put(j, "hz", hz);
    return j;
}

ScreenDisplayMode ScreenDisplayMode::fromJson(const json::Json& object) {
    json::requireObject(object);
    // The members are filled by position, so this order must follow the declaration. The first
    // three share a type, and a swap would still compile.
    return {json::required<std::int64_t>(object, "id"), json::required<std::int64_t>(object, "w"),
            json::required<std::int64_t>(object, "h"), json::required<double>(object, "hz")};
}

json::Json ScreenDecoderInfo::toJson() const {
    json::Json j = json::Json::object();
    json::put(j, "mime", mime);
    json::put(j, "name", name);
    json::put(j, "hw", hw);
    json::put(j, "lowLatency", lowLatency);
    json::put(j, "ok60", ok60);
    json::put(j, "ok120", ok120);
    return j;
}

ScreenDecoderInfo ScreenDecoderInfo::fromJson(const json::Json& object) {
    json::requireObject(object);
    // Four bools in a row are filled by position here: reordering the struct's members without
    // this list would exchange them silently.
    return {
        json::required<std::string>(object, "mime"), json::required<std::string>(object, "name"),
        json::required<bool>(object, "hw"),          json::required<bool>(object, "lowLatency"),
        json::required<bool>(object, "ok60"),        json::required<bool>(object, "ok120")};
}

json::Json ScreenTouchInfo::toJson() const {
    json::Json j = json::Json::object();
    json::put(j, "pen", pen);
    json::put(j, "maxPointers", maxPointers);
    return j;
}

ScreenTouchInfo ScreenTouchInfo::fromJson(const json::Json& object) {
    json::requireObject(object);
    return {json::required<bool>(object, "pen"),
            json::required<std::int64_t>(object, "maxPointers")};
}

void ScreenHelloPayload::validate() const {
    if (proto < 1)
        fail("proto precisa ser positivo");
    // The limit is in UTF-16 units, so a character outside the Basic Multilingual Plane costs two
    // and 16 of them fill the 32. An empty app or model passes.
    if (unicode::utf16Length(app) > 32)
        fail("app longo demais");
    if (unicode::utf16Length(model) > 128)
        fail("model longo demais");
    if (sdk < 0)
        fail("sdk negativo");
    if (widthPx < 1 || heightPx < 1)
        fail("widthPx/heightPx precisam ser positivos");
    // Pairs each optional with its JSON name, so that one loop can do the test and the message can
    // still say which member failed.
    const std::pair<const char*, const std::optional<std::int64_t>*> positives[] = {
        {"widthMm", &widthMm},
        {"heightMm", &heightMm},
        {"densityDpi", &densityDpi},
        {"vsyncNs", &vsyncNs}};
    for (const auto& [name, value] : positives) {
        // The first star reaches the optional, the second the number inside. An absent member
        // passes, but a present 0 does not: for widthMm it gives "widthMm precisa ser positivo".
        if (*value && **value < 1)
            throw ScreenJSON::Error(std::string(name) + " precisa ser positivo");
    }
    // Only finiteness is asked of these four; a zero or negative rate gets past this point.
    if (!isFinite(xdpi) || !isFinite(ydpi) || !isFinite(maxRefreshHz) || !std::isfinite(refreshHz))
        fail("número não finito");
    // An absent list and an empty one both pass. The size test comes first, so the loop sees at
    // most 64 entries.
    if (modes) {
        if (modes->size() > 64)
            fail("modes demais");
        for (const auto& m : *modes) {
            // The id is not looked at and hz need only be finite, so a 1x1 mode at 0 Hz is
            // accepted.
            if (m.w < 1 || m.h < 1 || !std::isfinite(m.hz))
                fail("modo inválido");
        }
    }
    // An empty window text is present and therefore fails, unlike a window that was left out.
    if (window && !isWindowText(*window))
        fail("window inválida");
    if (decoders.size() > 8)
        fail("decoders demais");
    for (const auto& d : decoders) {
        const auto mimeLength = unicode::utf16Length(d.mime);
        const auto nameLength = unicode::utf16Length(d.name);
        // Unlike app and model, both texts must be non-empty. The decoder list itself may be
        // empty.
        if (mimeLength < 1 || mimeLength > 64 || nameLength < 1 || nameLength > 128)
            fail("decoder inválido");
    }
    if (touch.maxPointers < 0)
        fail("maxPointers negativo");
}

// The model is the one free text in the line, so it alone needs escaping; the rest are numbers and
// enum names. The rate prints with the stream's default six significant digits: 59.940063 appears
// as 59.9401.
std::string ScreenHelloPayload::describeForLog() const {
    std::ostringstream line;
    line << escapePeerText(model) << " " << widthPx << "x" << heightPx << " " << refreshHz << "Hz "
         << json::enumToString(mode) << " " << json::enumToString(transport) << " sdk " << sdk;
    return line.str();
}

// An absent optional has to be left out rather than written as null, because the strict reader
// refuses null at every path in optionalPaths.
json::Json ScreenHelloPayload::toJson() const {
    json::Json j = json::Json::object();
    json::put(j, "proto", proto);
    json::put(j, "mode", mode);
    json::put(j, "app", app);
    json::put(j, "model", model);
    json::put(j, "sdk", sdk);
    json::put(j, "transport", transport);
    json::put(j, "widthPx", widthPx);
    json::put(j, "heightPx", heightPx);
    json::put(j, "widthMm", widthMm);
    json::put(j, "heightMm", heightMm);
    json::put(j, "densityDpi", densityDpi);
    json::put(j, "xdpi", xdpi);
    json::put(j, "ydpi", ydpi);
    json::put(j, "refreshHz", refreshHz);
    json::put(j, "maxRefreshHz", maxRefreshHz);
    json::put(j, "vsyncNs", vsyncNs);
    json::put(j, "modes", modes);
    json::put(j, "window", window);
    json::put(j, "orientation", orientation);
    json::put(j, "decoders", decoders);
    json::put(j, "touch", touch);
    return j;
}

ScreenHelloPayload ScreenHelloPayload::fromJson(const json::Json& object) {
    json::requireObject(object);
    ScreenHelloPayload h;
    h.proto = json::required<std::int64_t>(object, "proto");
    h.mode = json::required<ScreenMode>(object, "mode");
    h.app = json::required<std::string>(object, "app");
    h.model = json::required<std::string>(object, "model");
    h.sdk = json::required<std::int64_t>(object, "sdk");
    h.transport = json::required<ScreenTransportName>(object, "transport");
    h.widthPx = json::required<std::int64_t>(object, "widthPx");
    h.heightPx = json::required<std::int64_t>(object, "heightPx");
    // The members read with json::optional are exactly those in optionalPaths. When one moves
    // between required and optional, that list has to move with it, or the null check no longer
    // fits.
    h.widthMm = json::optional<std::int64_t>(object, "widthMm");
    h.heightMm = json::optional<std::int64_t>(object, "heightMm");
    h.densityDpi = json::optional<std::int64_t>(object, "densityDpi");
    h.xdpi = json::optional<double>(object, "xdpi");
    h.ydpi = json::optional<double>(object, "ydpi");
    h.refreshHz = json::required<double>(object, "refreshHz");
    h.maxRefreshHz = json::optional<double>(object, "maxRefreshHz");
    h.vsyncNs = json::optional<std::int64_t>(object, "vsyncNs");
    h.modes = json::optional<std::vector<ScreenDisplayMode>>(object, "modes");
    h.window = json::optional<std::string>(object, "window");
    h.orientation = json::required<ScreenOrientation>(object, "orientation");
    h.decoders = json::required<std::vector<ScreenDecoderInfo>>(object, "decoders");
    h.touch = json::required<ScreenTouchInfo>(object, "touch");
    return h;
}

}  // namespace quorveline
