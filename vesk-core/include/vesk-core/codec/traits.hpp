#pragma once
// Type classification shared by the compact and JSON codecs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace vesk_core::codec::traits {

template <class T> inline constexpr bool kAlwaysFalse = false;

template <class T>
inline constexpr bool kIsUnsignedInteger =
    std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> ||
    std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t> ||
    std::is_same_v<T, unsigned long long> || std::is_same_v<T, unsigned long> ||
    std::is_same_v<T, unsigned __int128>;
template <class T>
inline constexpr bool kIsSignedInteger =
    std::is_same_v<T, std::int8_t> || std::is_same_v<T, std::int16_t> ||
    std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t> ||
    std::is_same_v<T, long long> || std::is_same_v<T, long> || std::is_same_v<T, __int128>;
template <class T>
inline constexpr bool kIsInteger = kIsUnsignedInteger<T> || kIsSignedInteger<T>;

template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T> inline constexpr bool kIsVector = IsVector<T>::value;

template <class T> struct IsStdArray : std::false_type {};
template <class T, std::size_t N> struct IsStdArray<std::array<T, N>> : std::true_type {};
template <class T> inline constexpr bool kIsStdArray = IsStdArray<T>::value;

// std::vector<std::uint8_t> and std::array<std::uint8_t, N>.
template <class T> struct IsByteContainer : std::false_type {};
template <class A> struct IsByteContainer<std::vector<std::uint8_t, A>> : std::true_type {};
template <std::size_t N> struct IsByteContainer<std::array<std::uint8_t, N>> : std::true_type {};
template <class T> inline constexpr bool kIsByteContainer = IsByteContainer<T>::value;

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> inline constexpr bool kIsOptional = IsOptional<T>::value;

template <class T> struct IsMap : std::false_type {};
template <class K, class V, class C, class A> struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class T> inline constexpr bool kIsMap = IsMap<T>::value;

template <class T> struct IsTupleLike : std::false_type {};
template <class A, class B> struct IsTupleLike<std::pair<A, B>> : std::true_type {};
template <class... Ts> struct IsTupleLike<std::tuple<Ts...>> : std::true_type {};
template <class T> inline constexpr bool kIsTupleLike = IsTupleLike<T>::value;

}  // namespace vesk_core::codec::traits
