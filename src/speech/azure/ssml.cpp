/*
 * Builds the SSML document for one spoken text. Language, voice and text all pass through the
 * escaping function, so none of them can end an attribute or open an element.
 */
#include "speech/azure/ssml.h"

namespace zuxa::azure {

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            // Working on single input characters means the added ampersands are not escaped again:
            // "a<b" becomes "a&lt;b".
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                // Control characters other than tab and line breaks are not allowed in XML 1.0.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                    out += ' ';
                } else {
                    // Bytes from 0x80 up arrive here because of the unsigned cast, so multi-byte
                    // UTF-8 characters stay whole.
                    out += c;
                }
        }
    }
    return out;
}

std::string build_ssml(std::string_view text, std::string_view voice, std::string_view language) {
    // The attributes are in single quotes, which is why the apostrophe has to be escaped as well.
    return "<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' "
           "xmlns:mstts='http://www.w3.org/2001/mstts' xml:lang='" +
           xml_escape(language) + "'><voice name='" + xml_escape(voice) + "'>" + xml_escape(text) +
           "</voice></speak>";
}

}  // namespace zuxa::azure
