#include "host/keys.h"

#include <array>
#include <cctype>

#include "host/cp437.h"
#include "pc/dos.h"
#include "pc/keyboard.h"

namespace host {

namespace {

// Scan codes of the printable characters 20h..7Eh on a US keyboard; shifted characters share
// their key's code.
constexpr std::array<uint8_t, 95> PrintableScan = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //   ! " # $ % & '
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ( ) * + , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 0 1 2 3 4 5 6 7
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 8 9 : ; < = > ?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ A B C D E F G
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // H I J K L M N O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // P Q R S T U V W
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // X Y Z [ \ ] ^ _
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // ` a b c d e f g
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // h i j k l m n o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // p q r s t u v w
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // x y z { | } ~
};

struct NamedKey {
    std::string_view name;
    BiosKey key;
};
constexpr NamedKey NamedKeys[] = {
    {"enter", KeyEnter}, {"esc", KeyEsc},   {"space", BiosKey{' ', 0x39}},
    {"up", KeyUp},       {"down", KeyDown}, {"backspace", KeyBackspace},
};

}  // namespace

bool KeyForCharacter(char c, BiosKey& key) {
    const auto code = uint8_t(c);
    if (code < 0x20 || code > 0x7E) return false;
    key = BiosKey{code, PrintableScan[size_t(code - 0x20)]};
    return true;
}

bool KeyForUnicode(char32_t c, BiosKey& key) {
    if (c < 0x80) return KeyForCharacter(char(c), key);
    const int code = UnicodeToCp437(c);
    if (code < 0) return false;
    key = BiosKey{uint8_t(code), 0};
    return true;
}

bool KeyForControlLetter(char letter, BiosKey& key) {
    const int lower = std::tolower(uint8_t(letter));
    if (lower < 'a' || lower > 'z') return false;
    key = BiosKey{uint8_t(lower - 'a' + 1), PrintableScan[size_t(lower - 0x20)]};
    return true;
}

bool KeyForName(std::string_view name, BiosKey& key) {
    for (const NamedKey& k : NamedKeys) {
        if (k.name.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i)
            same = std::tolower(uint8_t(name[i])) == k.name[i];
        if (same) {
            key = k.key;
            return true;
        }
    }
    return false;
}

bool DeliverKey(const BiosKey& key, void (*quit)(int code)) {
    if (key.ascii == KeyBreak.ascii && key.scan == KeyBreak.scan && pc::BreakCheck()) {
        quit(130);
        return false;
    }
    pc::PushKey(key.ascii, key.scan);
    return true;
}

}  // namespace host
