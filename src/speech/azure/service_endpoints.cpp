/*
 * Builds the addresses for speech recognition and synthesis from the configuration. A configured
 * host wins; otherwise the host is formed from the region. The host functions do not check the
 * scheme, while the URL functions do and throw std::invalid_argument, which lets callers detect a
 * bad host before connecting.
 */
#include "speech/azure/service_endpoints.h"

#include <stdexcept>

namespace zuxa::azure {

namespace {

bool starts_with(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// The region's prefix picks the cloud's domain: "chinaeast2" gives azure.cn, "westeurope" falls
// through to microsoft.com. The comparison is case-sensitive.
std::string host_suffix(const std::string& region) {
    if (starts_with(region, "china")) return "azure.cn";
    if (starts_with(region, "usgov")) return "azure.us";
    return "microsoft.com";
}

std::string without_trailing_slash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    // All trailing slashes are gone by now, so appending a path that begins with one gives no
    // double slash.
    return s;
}

std::string percent_encode(const std::string& s) {
    static const char* HEX = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: bytes from 128 up would otherwise be negative on some platforms
    // and index outside HEX. A space (0x20) becomes %20, and a two-byte UTF-8 letter becomes two
    // such groups.
    for (unsigned char c : s) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        }
    }
    return out;
}

}  // namespace

std::string recognition_host(const speech::SpeechConfig& config) {
    if (!config.stt_host.empty()) return without_trailing_slash(config.stt_host);
    return "wss://" + config.region + ".stt.speech." + host_suffix(config.region);
}

std::string synthesis_host(const speech::SpeechConfig& config) {
    if (!config.tts_host.empty()) return without_trailing_slash(config.tts_host);
    return "https://" + config.region + ".tts.speech." + host_suffix(config.region);
}

std::string recognition_url(const speech::SpeechConfig& config) {
    std::string host = recognition_host(config);
    // An http(s) form of the same host is accepted and means the WebSocket on it.
    if (starts_with(host, "https://")) host = "wss://" + host.substr(8);
    if (starts_with(host, "http://")) host = "ws://" + host.substr(7);
    if (!starts_with(host, "wss://") && !starts_with(host, "ws://")) {
        throw std::invalid_argument("The speech recognition host must start with wss:// or ws://");
    }
    const std::string language =
        config.speech_recognition_language.empty() ? "en-US" : config.speech_recognition_language;
    return host + "/speech/recognition/conversation/cognitiveservices/v1?language=" +
           percent_encode(language) + "&format=simple";
}

std::string synthesis_url(const speech::SpeechConfig& config) {
    const std::string host = synthesis_host(config);
    if (!starts_with(host, "https://") && !starts_with(host, "http://")) {
        throw std::invalid_argument(
            "The speech synthesis host must start with https:// or http://");
    }
    return host + "/cognitiveservices/v1";
}

}  // namespace zuxa::azure
