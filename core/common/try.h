// Early return of a failed std::expected, so that a chain of fallible steps
// reads as the steps themselves:
//
//   auto st = conn.prepare("...");
//   GORV_TRY(st);
//   GORV_TRY(st->bind(1, id).run());
//
// GORV_TRY(e) evaluates `e` once; when it holds an error, the enclosing
// function (or lambda) returns that error as std::unexpected, converted to its
// own error type as any `return std::unexpected(e.error())` would be.
#pragma once

#include <expected>
#include <utility>

#define GORV_TRY(...)                                                                             \
  do {                                                                                            \
    if (auto&& gorv_try_result_ = (__VA_ARGS__); !gorv_try_result_)                               \
      return std::unexpected(std::forward<decltype(gorv_try_result_)>(gorv_try_result_).error()); \
  } while (false)
