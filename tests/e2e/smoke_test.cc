/*
 * Cleans a small list in place with one run, matching regardless of case.
 */
#include "support/console_text.h"
#include "support/sandbox.h"

class SmokeE2e : public Sandbox {};

TEST_F(SmokeE2e, InPlaceRemovesMatchingLine) {
  WriteFile(Cwd("LIST.TXT"), "KEEP\r\nfrom the sysop\r\n");
  RunResult r = Run({"LIST.TXT", "*SYSOP*"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadFile(Cwd("LIST.TXT")), "KEEP\r\n");
  // Searching back from position 0 can match only at the start.
  EXPECT_EQ(r.out.rfind(kBannerText, 0), 0u);
}
