// Containers for plaintext that holds key material or item contents. Their
// allocator zeroes every block before handing it back, so growth (which frees
// the old block) leaves nothing behind either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sodium.h>

namespace gorv::common {

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    if (p != nullptr) sodium_memzero(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

using SecureBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;
using SecureStringBase = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

// A short string lives in the object's inline buffer and never reaches the
// allocator, so the allocator alone would leave short secrets (most master
// passwords) behind; the destructor wipes that buffer too.
class SecureString : public SecureStringBase {
 public:
  using SecureStringBase::SecureStringBase;
  using SecureStringBase::operator=;
  SecureString() noexcept = default;
  SecureString(const SecureStringBase& s) : SecureStringBase(s) {}  // NOLINT: implicit like the base
  SecureString(SecureStringBase&& s) noexcept : SecureStringBase(std::move(s)) {}  // NOLINT
  SecureString(const SecureString&) = default;
  SecureString(SecureString&&) noexcept = default;
  SecureString& operator=(const SecureString&) = default;
  SecureString& operator=(SecureString&&) noexcept = default;
  ~SecureString() { sodium_memzero(data(), capacity()); }
};

inline SecureString to_secure(std::string_view s) { return SecureString(s.data(), s.size()); }
inline std::string_view view(const SecureString& s) { return {s.data(), s.size()}; }
inline std::string_view view(const SecureBytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Wipes a plain std::string in place (its whole capacity) and empties it.
inline void wipe_string(std::string& s) noexcept {
  if (s.capacity() > 0) sodium_memzero(s.data(), s.capacity());
  s.clear();
}
// Wipes a vector of plain bytes in place (its whole capacity) and empties it.
template <class V>
inline void wipe_vector(V& v) noexcept {
  v.resize(v.capacity());  // no reallocation; makes the spare capacity addressable elements
  if (!v.empty()) sodium_memzero(v.data(), v.size() * sizeof(typename V::value_type));
  v.clear();
}

}  // namespace gorv::common
