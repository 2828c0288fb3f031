// Lower-casing through ICU's C functions, looked up in libicuuc opened on first
// use: loading and relocating ICU at every start-up slowed `velmora mcp`, and
// most command lines are ASCII and never need it.
#include "common/unicode_case.hpp"

#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include <algorithm>

#include "common/log.hpp"
#include "common/shared_library.hpp"
#include "common/text.hpp"

namespace velmora::common {
namespace {

// ICU's exported names carry its major version ("u_strToLower_72"); the header's
// renaming macros give the name this build was compiled against.
#define VELMORA_ICU_STRINGIFY2(name) #name
#define VELMORA_ICU_STRINGIFY(name) VELMORA_ICU_STRINGIFY2(name)
#define VELMORA_ICU_FUNCTION(name) \
  decltype(&::name) name = library.symbol<decltype(::name)>(VELMORA_ICU_STRINGIFY(name))

struct IcuApi {
  SharedLibrary library{"libicuuc.so." U_ICU_VERSION_SHORT};
  VELMORA_ICU_FUNCTION(u_strFromUTF8WithSub);
  VELMORA_ICU_FUNCTION(u_strToLower);
  VELMORA_ICU_FUNCTION(u_strToUTF8WithSub);

  [[nodiscard]] bool usable() const {
    return u_strFromUTF8WithSub != nullptr && u_strToLower != nullptr && u_strToUTF8WithSub != nullptr;
  }
};

#undef VELMORA_ICU_FUNCTION

const IcuApi& icu_api() {
  static const IcuApi api;  // thread-safe one-time load
  static const bool checked = [] {
    if (!api.usable()) {
      logger("velmora::common")->warn("ICU is not available ({}); only ASCII letters are lowered", api.library.error());
    }
    return true;
  }();
  (void)checked;
  return api;
}

constexpr UChar32 kReplacement = 0xFFFD;

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Runs one ICU conversion into `out`, growing it once when ICU asks for more room.
template <typename Char, typename Convert>
bool convert(std::basic_string<Char>& out, std::size_t first_guess, Convert&& run) {
  out.resize(std::max<std::size_t>(first_guess, 1));
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = run(out.data(), static_cast<int32_t>(out.size()), status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(length));
    status = U_ZERO_ERROR;
    length = run(out.data(), static_cast<int32_t>(out.size()), status);
  }
  if (U_FAILURE(status)) return false;
  out.resize(static_cast<std::size_t>(length));
  return true;
}

}  // namespace

std::string lower_case(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);
  const IcuApi& icu = icu_api();
  if (!icu.usable() || text.size() > static_cast<std::size_t>(INT32_MAX / 4)) return ascii_lower(text);
  const auto length = static_cast<int32_t>(text.size());

  std::u16string source;
  const bool decoded = convert(source, text.size(), [&](UChar* out, int32_t capacity, UErrorCode& status) {
    int32_t written = 0;
    icu.u_strFromUTF8WithSub(out, capacity, &written, text.data(), length, kReplacement, nullptr, &status);
    return written;
  });
  std::u16string lowered;
  const bool mapped =
      decoded && convert(lowered, source.size(), [&](UChar* out, int32_t capacity, UErrorCode& status) {
        return icu.u_strToLower(out, capacity, source.data(), static_cast<int32_t>(source.size()), "", &status);
      });
  std::string result;
  const bool encoded = mapped && convert(result, text.size(), [&](char* out, int32_t capacity, UErrorCode& status) {
                         int32_t written = 0;
                         icu.u_strToUTF8WithSub(out, capacity, &written, lowered.data(),
                                                static_cast<int32_t>(lowered.size()), kReplacement, nullptr, &status);
                         return written;
                       });
  return encoded ? result : ascii_lower(text);
}

}  // namespace velmora::common
