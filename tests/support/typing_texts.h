#pragma once

// The texts the typing and keyboard-layout tests type, for every back end (X11 and Win32 today).

#include <string>
#include <vector>

namespace zuxa::test {

// One line each: ASCII, symbols and a tab, accents, typographic marks, capitals, a mix, other
// scripts (more distinct missing characters than an X keyboard has spare keycodes) and
// characters outside the basic plane.
inline const std::vector<std::string> LINE_TEXTS = {
    "Hello, World! The quick brown fox jumps over the lazy dog 0123456789",
    "`~!@#$%^&*()-_=+[]{}\\|;:'\",.<>/? tab\there",
    "é ü ß ñ àèìòù ç",
    "€ — “ ” – … ‘ ’",
    "Ü Æ Ø Å É Ñ",
    "Grüße, Señor — “quoted” costs €5.",
    "αβγδεζηθικλμνξοπρστυφχψω ΑΒΓΔ АБВГДЕЖЗ 日本語 ✓",
    // More than every level of every spare X keycode holds: bound in batches, each keycode
    // given another keysym only once its last key has been read.
    "一丁七万丈三上下不与丐丑专且世丘丙业丛东丝丞両丢两严並丧丨个丫中丰串临丸丹为主丽举乃久么义"
    "之乌乍乎乏乐乒乓乔乖乘乙九乞也习乡书买乱乳乾了予争事二于亏云互五井亚些亡交亥亦产亨享京亭亮"
    " 一丁七万丈三上下不与丐丑专且世丘丙业丛东丝丞両丢两严並丧丨个丫中丰串临丸丹为主丽举乃久么义",
    "emoji 😀 and 𝄞 outside the basic plane",
};

// Line breaks in their three forms and a tab; each window shows a break its own way.
inline const std::string BREAKS_TEXT = "first line\nsecond line\r\nthird\ttabbed";

// What every keyboard layout types exactly, whatever keys it has.
inline const std::vector<std::string> LAYOUT_TEXTS = {
    "The quick brown fox jumps over the lazy dog. 0123456789",
    "`~!@#$%^&*()-_=+[]{}\\|;:'\",.<>/?",
    "@ € { } [ ] | ~ \\",
    // A quote or accent typed before a letter must stay two characters.
    "'a 'e \"o \"u `a ~n ^e 'A \"U ´e ¨o",
    "Grüße à la crème brûlée, señor! Ça coûte 5 € — “oui” ÀÉÎÕÜ œŒ æÆ ß",
    "Съешь же ещё этих мягких французских булок, да выпей чаю. ЁЖИК",
    "日本語のテキスト 中文 한국어",
    "😀 👍🏽 🎉 ✓",
};

// Word by word with a space between, as the session types an utterance.
inline const std::vector<std::string> SESSION_WORDS = {
    "Zoë's", "naïve", "café:", "x@y.z", "{ü}", "€9,50", "Жук", "~/a\\b", "日本", "👍", "\"ok\""};

// What each layout has keys of its own for (in some group): typed without a keymap change.
inline const std::string US_OWN_TEXT =
    "The quick brown fox, 0123456789 `~!@#$%^&*()-_=+[]{}\\|;:'\",.<>/?";
inline const std::string DE_OWN_TEXT = "Grüße ÄÖÜ äöü ß @€{}[]|\\~ µ²³ yz YZ";
// AZERTY: the digits need Shift.
inline const std::string FR_OWN_TEXT = "àéèùç 0123456789 &\"'(-_)=€ azerty";
// Latin letters are not on the layout at all.
inline const std::string RU_OWN_TEXT = "Съешь же ещё этих булок, ЁЖ 0123456789";
// Dead keys: ' " ` ~ ^ start a composition on their own keys.
inline const std::string US_INTL_OWN_TEXT = "'\"`~^ 0123456789 á é ñ ç ß";
// Two groups with the second one active: Latin comes from the first.
inline const std::string US_RU_SECOND_GROUP_OWN_TEXT = "Жук and the fox, ёж? 42";

// On a German layout: y and z swap, @ { } [ ] | \ ~ need AltGr, ü ö ä ß have keys of their own.
inline const std::string GERMAN_LAYOUT_TEXT = "yz YZ @{}[]|\\~ €µ² äöüß ÄÖÜ Grüße — “x”";

// With Caps Lock on: the case stays as written.
inline const std::string CAPS_LOCK_TEXT = "aB Üü";

// Two requests from two threads at once: one ASCII, one beyond it.
inline const std::string THREAD_TEXT_A = "aaaaaaaaaaaaaaaaaaaa";
inline const std::string THREAD_TEXT_B = "éééééééééééééééééééé";

}  // namespace zuxa::test
