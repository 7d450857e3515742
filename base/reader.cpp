/*
 * Checks parsed JSON values against the type a caller expects and returns either the converted
 * value or a ready-made error text. The scalar readers are the base: the list, map and byte-array
 * readers run them on each element and pass on the first error, so a message describes the
 * offending element and not its container. The wording is built in a few shared functions, with
 * describeValue() supplying the "got" part of type errors. Nothing here throws on a mismatch; the
 * type is tested before the value is fetched.
 */
#include "base/reader.h"

#include <charconv>
#include <limits>

namespace korvel::base {

namespace {

std::string formatDouble(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  // Keeps a whole number recognisable as floating point: 1.0 is written "1" and becomes "1.0". The
  // `n` in the set leaves "inf" and "nan" alone, and `e` does the same for "1e+20".
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

// The integer as written, for messages.
std::string integerText(const Json& v) {
  return v.is_number_unsigned() ? std::to_string(v.get<std::uint64_t>()) : std::to_string(v.get<std::int64_t>());
}

// Range-checks before narrowing, so no value wraps. The JSON library stores non-negative parsed
// integers as unsigned and negative ones as signed, hence two paths: for u8, 300 fails against 255
// in the first and -1 fails in the second. A float is a type error even when whole, such as 1.0.
template <class T>
ReadResult<T> readInteger(const Json& v, std::string_view name) {
  if (!v.is_number_integer()) return std::unexpected(invalidType(v, name));
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return std::unexpected(invalidValue("integer `" + integerText(v) + "`", name));
    return static_cast<T>(u);
  }
  auto i = v.get<std::int64_t>();
  if constexpr (std::is_unsigned_v<T>) {
    if (i < 0) return std::unexpected(invalidValue("integer `" + integerText(v) + "`", name));
    // Compared as unsigned only after negatives are gone; -1 would otherwise turn into the largest
    // 64-bit value.
    if (static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max())
      return std::unexpected(invalidValue("integer `" + integerText(v) + "`", name));
  } else {
    if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max())
      return std::unexpected(invalidValue("integer `" + integerText(v) + "`", name));
  }
  return static_cast<T>(i);
}

}  // namespace

std::string describeValue(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return "string " + jsonStringLiteral(v.get_ref<const std::string&>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + integerText(v) + "`";
    case Json::value_t::number_float: return "floating point `" + formatDouble(v.get<double>()) + "`";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::null: return "null";
    case Json::value_t::array:
    case Json::value_t::binary: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string missingField(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string invalidType(const Json& got, std::string_view expected) {
  return "invalid type: " + describeValue(got) + ", expected " + std::string(expected);
}

std::string invalidValue(std::string_view got, std::string_view expected) {
  return "invalid value: " + std::string(got) + ", expected " + std::string(expected);
}

// The list's wording depends on its length: "expected `A`", "expected `A` or `B`", "expected one
// of `A`, `B`, `C`".
std::string unknownVariant(std::string_view got, std::span<const std::string_view> variants) {
  std::string out = "unknown variant `" + std::string(got) + "`, ";
  if (variants.empty()) return out + "there are no variants";
  out += variants.size() == 1 ? "expected " : variants.size() == 2 ? "expected " : "expected one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i > 0) out += (variants.size() == 2) ? " or " : ", ";
    out += '`';
    out += variants[i];
    out += '`';
  }
  return out;
}

std::string noUntaggedVariant(std::string_view enumName) {
  return "data did not match any variant of untagged enum " + std::string(enumName);
}

const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

Json* member(Json& object, std::string_view name) {
  // Casting const away is valid because the caller's object was mutable to begin with.
  return const_cast<Json*>(member(static_cast<const Json&>(object), name));
}

ReadResult<std::string> readString(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalidType(v, "a string"));
  return v.get<std::string>();
}

ReadResult<bool> readBool(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(invalidType(v, "a boolean"));
  return v.get<bool>();
}

ReadResult<std::uint64_t> readU64(const Json& v) { return readInteger<std::uint64_t>(v, "u64"); }
ReadResult<std::uint32_t> readU32(const Json& v) { return readInteger<std::uint32_t>(v, "u32"); }
ReadResult<std::uint16_t> readU16(const Json& v) { return readInteger<std::uint16_t>(v, "u16"); }
ReadResult<std::uint8_t> readU8(const Json& v) { return readInteger<std::uint8_t>(v, "u8"); }
ReadResult<std::int64_t> readI64(const Json& v) { return readInteger<std::int64_t>(v, "i64"); }
ReadResult<std::int32_t> readI32(const Json& v) { return readInteger<std::int32_t>(v, "i32"); }

// Integers are accepted too; beyond 2^53 they may be rounded to the nearest double.
ReadResult<double> readF64(const Json& v) {
  if (!v.is_number()) return std::unexpected(invalidType(v, "f64"));
  return v.get<double>();
}

// For [1, 300] the error is "invalid value: integer `300`, expected u8", and the bytes read before
// it are discarded.
ReadResult<std::vector<std::uint8_t>> readByteArray(const Json& v) {
  if (v.is_binary()) return std::vector<std::uint8_t>(v.get_binary().begin(), v.get_binary().end());
  if (!v.is_array()) return std::unexpected(invalidType(v, "a sequence"));
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const auto& b : v) {
    auto byte = readU8(b);
    if (!byte) return std::unexpected(byte.error());
    out.push_back(*byte);
  }
  return out;
}

ReadResult<std::vector<std::uint8_t>> takeByteArray(Json& v) {
  // The cast reaches the vector that the library's binary type derives from, so its storage is
  // moved. `v` stays a binary value but is left empty, so a second read gives no bytes. A plain
  // array is copied and left unchanged.
  if (v.is_binary()) return std::move(static_cast<std::vector<std::uint8_t>&>(v.get_binary()));
  return readByteArray(v);
}

ReadResult<StringPairs> readStringMap(const Json& v) {
  if (!v.is_object()) return std::unexpected(invalidType(v, "a map"));
  StringPairs out;
  for (const auto& [key, value] : v.items()) {
    auto s = readString(value);
    if (!s) return std::unexpected(s.error());
    out.emplace_back(key, std::move(*s));
  }
  return out;
}

ReadResult<std::vector<std::string>> readStringList(const Json& v) {
  if (v.is_binary()) {
    // A run of byte values: its first element is not a string.
    if (v.get_binary().empty()) return std::vector<std::string>{};
    // Wraps the first byte as a JSON integer so that the message equals the one a plain array of
    // numbers gets: for 5, "invalid type: integer `5`, expected a string".
    return std::unexpected(invalidType(Json(static_cast<std::uint64_t>(v.get_binary()[0])), "a string"));
  }
  if (!v.is_array()) return std::unexpected(invalidType(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : v) {
    auto s = readString(item);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

ReadResult<void> expectObject(const Json& value, std::string_view what) {
  if (!value.is_object()) return std::unexpected(invalidType(value, what));
  return {};
}

// Checks run from the outside in: object, tag present, tag a string, tag known. A null tag counts
// as present, so it gives a type error and not "missing field". Names are compared exactly, and
// the index follows the order of `variants`.
ReadResult<std::size_t> readTag(const Json& object, std::string_view tagName,
                                std::span<const std::string_view> variants) {
  if (auto ok = expectObject(object, "internally tagged enum"); !ok) return std::unexpected(ok.error());
  const Json* tag = member(object, tagName);
  if (!tag) return std::unexpected(missingField(tagName));
  if (!tag->is_string()) return std::unexpected(invalidType(*tag, "variant identifier"));
  const auto& name = tag->get_ref<const std::string&>();
  for (std::size_t i = 0; i < variants.size(); ++i)
    if (variants[i] == name) return i;
  return std::unexpected(unknownVariant(name, variants));
}

}  // namespace korvel::base
