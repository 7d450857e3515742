#pragma once
// Typed readers: turn read JSON into request values, with one catalogue of
// messages shared by every module. Unknown object fields are ignored.
//
// The routing rule of the bridge looks inside "unknown variant" messages, so
// their shape is fixed: unknown variant `x`, expected one of `A`, `B`, ...

#include <concepts>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"

namespace korvel::base {

template <class T>
using ReadResult = std::expected<T, std::string>;

// `string "a"`, `integer `5``, `floating point `1.5``, `boolean `true``, `null`, `sequence`, `map`
std::string describeValue(const Json& value);

std::string missingField(std::string_view name);
std::string invalidType(const Json& got, std::string_view expected);
std::string invalidValue(std::string_view got, std::string_view expected);
std::string unknownVariant(std::string_view got, std::span<const std::string_view> variants);
std::string noUntaggedVariant(std::string_view enumName);

// Member of an object, or nullptr when absent. A null member counts as absent
// for optional fields (see optionalField).
const Json* member(const Json& object, std::string_view name);
Json* member(Json& object, std::string_view name);

ReadResult<std::string> readString(const Json& value);
ReadResult<bool> readBool(const Json& value);
ReadResult<std::uint64_t> readU64(const Json& value);
ReadResult<std::uint32_t> readU32(const Json& value);
ReadResult<std::uint16_t> readU16(const Json& value);
ReadResult<std::uint8_t> readU8(const Json& value);
ReadResult<std::int64_t> readI64(const Json& value);
ReadResult<std::int32_t> readI32(const Json& value);
ReadResult<double> readF64(const Json& value);

// An array of numbers 0-255 (also when the reader kept it as a byte buffer).
ReadResult<std::vector<std::uint8_t>> readByteArray(const Json& value);
// The same, moving a byte buffer out of `value` instead of copying it.
ReadResult<std::vector<std::uint8_t>> takeByteArray(Json& value);
// An array of strings.
ReadResult<std::vector<std::string>> readStringList(const Json& value);
// An object of string values, as name-value pairs in the object's order.
using StringPairs = std::vector<std::pair<std::string, std::string>>;
ReadResult<StringPairs> readStringMap(const Json& value);

// Requires `value` to be an object; `what` names the expected shape.
ReadResult<void> expectObject(const Json& value, std::string_view what);

// A required field read with `read`. A mutable object lends `read` its field
// mutable too, so the reader may take a large value out (takeByteArray).
template <class J, class F>
  requires std::same_as<std::remove_cvref_t<J>, Json>
auto requiredField(J&& object, std::string_view name, F&& read) -> decltype(read(object)) {
  auto* m = member(object, name);
  if (!m) return std::unexpected(missingField(name));
  return read(*m);
}

// An optional field: absent or null gives std::nullopt.
template <class F>
auto optionalField(const Json& object, std::string_view name, F&& read)
    -> ReadResult<std::optional<typename decltype(read(object))::value_type>> {
  const Json* m = member(object, name);
  if (!m || m->is_null()) return std::nullopt;
  auto r = read(*m);
  if (!r) return std::unexpected(r.error());
  return std::optional(std::move(*r));
}

// Reads the string tag `tagName` of an internally tagged request and returns
// its index in `variants`, or the unknown-variant / missing-field / type message.
ReadResult<std::size_t> readTag(const Json& object, std::string_view tagName,
                                std::span<const std::string_view> variants);

}  // namespace korvel::base
