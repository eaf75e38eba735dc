/*
 * Calls the program's entry point inside a FaultEnv, which captures the console text for the
 * check.
 */
#include <gtest/gtest.h>

#include "support/fault_env.h"
#include "run/entry.h"

TEST(EntrySmoke, SyntaxErrorWithOneArgument) {
  FaultEnv env;
  ScopedEnv scope(&env);
  char a0[] = "siftout", a1[] = "LIST.TXT";
  char* argv[] = {a0, a1, nullptr};
  EXPECT_EQ(SiftoutMain(2, argv), 255);
  EXPECT_NE(env.console.find("Syntax Error !\a\n"), std::string::npos);
}
