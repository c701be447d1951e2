/*
 * Gives a key signature its printable name by searching a table of 30 entries built at compile
 * time. The table's two helpers split a signed accidental count into the number and flat flag that
 * a Key stores. The search then compares all four fields, so a key whose fields disagree finds no
 * name.
 */
#include "midilib/smf/key.h"

#include <array>

namespace midilib::smf {
namespace {

struct KeyName {
  struct Key key;
  std::string_view name;
};

// Negative sf counts flats: Major(-3, 3, ...) stores 3 accidentals with the flat flag true. Zero
// must leave the flag false, because equality compares it too.
constexpr KeyName Major(int sf, uint8_t pitch, std::string_view name) {
  return {{pitch, static_cast<uint8_t>(sf < 0 ? -sf : sf), true, sf < 0}, name};
}
constexpr KeyName Minor(int sf, uint8_t pitch, std::string_view name) {
  return {{pitch, static_cast<uint8_t>(sf < 0 ? -sf : sf), false, sf < 0}, name};
}

// One entry per signature of -7..+7 accidentals in major and in minor.
constexpr std::array<KeyName, 30> kKeyNames{{
    Major(-7, 11, "CbMaj"),   Minor(-7, 8, "AbMin"),      //
    Major(-6, 6, "GbMaj"),    Minor(-6, 3, "EbMin"),      //
    Major(-5, 1, "DbMaj"),    Minor(-5, 10, "BbMin"),     //
    Major(-4, 8, "AbMaj"),    Minor(-4, 5, "FMin"),       //
    Major(-3, 3, "EbMaj"),    Minor(-3, 0, "CMin"),       //
    Major(-2, 10, "BbMaj"),   Minor(-2, 7, "GMin"),       //
    Major(-1, 5, "FMaj"),     Minor(-1, 2, "DMin"),       //
    Major(0, 0, "CMaj"),      Minor(0, 9, "AMin"),        //
    Major(1, 7, "GMaj"),      Minor(1, 4, "EMin"),        //
    Major(2, 2, "DMaj"),      Minor(2, 11, "BMin"),       //
    Major(3, 9, "AMaj"),      Minor(3, 6, "FsharpMin"),   //
    Major(4, 4, "EMaj"),      Minor(4, 1, "CsharpMin"),   //
    Major(5, 11, "BMaj"),     Minor(5, 8, "GsharpMin"),   //
    Major(6, 6, "FsharpMaj"), Minor(6, 3, "DsharpMin"),   //
    Major(7, 1, "CsharpMaj"), Minor(7, 10, "AsharpMin"),  //
}};

}  // namespace

std::string_view Key::String() const noexcept {
  for (const KeyName& k : kKeyNames) {
    if (k.key == *this) return k.name;
  }
  return {};
}

}  // namespace midilib::smf
