/*
 * Checks the text made from a caught exception and its cause.
 */
#include <gtest/gtest.h>

#include "util/Errors.h"

using namespace quorvel;

TEST(ErrorText, DescribesTypeMessageTraceAndCauses) {
  std::exception_ptr failure;
  try {
    try {
      throw std::runtime_error("inner");
    } catch (...) {
      throw IoError("outer", std::current_exception());
    }
  } catch (...) {
    failure = std::current_exception();
  }
  std::string d = ErrorText::describe(failure);
  // IoError is printed as IOException, while the standard exception keeps its C++ name.
  EXPECT_EQ(d.rfind("IOException: outer\n", 0), 0u) << d;
  EXPECT_NE(d.find("\tat "), std::string::npos);
  EXPECT_NE(d.find("Caused by: std::runtime_error: inner\n"), std::string::npos) << d;
  EXPECT_EQ(ErrorText::message(failure), "outer");
  // An empty message is reported as the word null.
  EXPECT_EQ(ErrorText::message(std::make_exception_ptr(IoError(""))), "null");
}
