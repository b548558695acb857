// util::Any: a copyable value of one of the types a database row holds (int, double,
// std::string, std::vector<unsigned char>, std::nullptr_t), or nothing.
//
// Contract: Is<T>() tells whether T is the held type. Cast<T>() returns the held value; asked
// for a type that is not held it throws std::bad_cast. A default Any holds nothing (Is<T>() is
// false for every T). Copies are deep.
//
// Thread-safety: a value type; distinct objects are independent, one object is not to be
// changed while another thread reads it.
#pragma once

#include <memory>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace util {

class Any {
 public:
  Any() : type(typeid(void)) {}

  template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Any>>>
  Any(T&& value)  // NOLINT: implicit on purpose, rows are filled with plain values
      : ptr(std::make_unique<Derived<std::decay_t<T>>>(std::forward<T>(value))),
        type(typeid(std::decay_t<T>)) {}

  Any(const Any& other) : ptr(other.ptr ? other.ptr->Clone() : nullptr), type(other.type) {}
  Any(Any&&) noexcept = default;
  Any& operator=(const Any& other) {
    if (this != &other) *this = Any(other);
    return *this;
  }
  Any& operator=(Any&&) noexcept = default;

  template <class T>
  bool Is() const {
    return type == std::type_index(typeid(T));
  }

  template <class T>
  const T& Cast() const {
    if (!Is<T>()) throw std::bad_cast();
    return static_cast<const Derived<T>*>(ptr.get())->value;
  }

  template <class T>
  T& Cast() {
    if (!Is<T>()) throw std::bad_cast();
    return static_cast<Derived<T>*>(ptr.get())->value;
  }

 private:
  struct base_type {
    virtual ~base_type() = default;
    virtual std::unique_ptr<base_type> Clone() const = 0;
  };

  template <class T>
  struct Derived : base_type {
    template <class U>
    explicit Derived(U&& v) : value(std::forward<U>(v)) {}
    std::unique_ptr<base_type> Clone() const override { return std::make_unique<Derived>(value); }
    T value;
  };

  std::unique_ptr<base_type> ptr;
  std::type_index type;
};

}  // namespace util
