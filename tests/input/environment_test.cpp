/*
 * Checks the readers of environment variables and the two letter-case helpers. The fixture works
 * on one variable, QUENDAR_TEST_VAR: a test sets it, calls a reader on a preset value and compares
 * what was changed or kept. TearDown unsets it again, which the first three tests need because
 * they open with the unset case.
 */
#include "input/environment.hpp"

#include "input_fixture.hpp"

namespace quendar::testing {
namespace {

class Environment : public InputTest {
 protected:
  void TearDown() override {
    ::unsetenv("QUENDAR_TEST_VAR");
    InputTest::TearDown();
  }
  static void set(const std::string& v) { ::setenv("QUENDAR_TEST_VAR", v.c_str(), 1); }
};

TEST_F(Environment, SubstEnv) {
  std::string var = padded("from-file", 12);
  subst_env("QUENDAR_TEST_VAR", var);  // unset
  EXPECT_EQ(var, padded("from-file", 12));
  for (const char* absent : {"", "   "}) {
    set(absent);
    subst_env("QUENDAR_TEST_VAR", var);
    EXPECT_EQ(var, padded("from-file", 12));
  }
  set(std::string(1025, 'x'));
  // 1024 characters is the longest value taken: 1025 leave the text as it was, while 1024 replace
  // all of it further down.
  std::string big = padded("from-file");
  subst_env("QUENDAR_TEST_VAR", big);
  EXPECT_EQ(big, padded("from-file"));
  set("longer-than-12");  // does not fit the variable
  subst_env("QUENDAR_TEST_VAR", var);
  EXPECT_EQ(var, padded("from-file", 12));
  set(" /env/dir");  // leading blanks are kept
  subst_env("QUENDAR_TEST_VAR", var);
  EXPECT_EQ(var, " /env/dir   ");
  set(std::string(1024, 'y'));
  subst_env("QUENDAR_TEST_VAR", big);
  EXPECT_EQ(big, std::string(1024, 'y'));
}

TEST_F(Environment, BoolEnv) {
  struct Case {
    const char* value;
    bool flag;
  } cases[] = {{"1", true},      {"on", true},     {"ON", true},     {"Oui", true},
               {"Y", true},      {"yes", true},    {"TRUE", true},   {"True", true},
               {"truely", true}, {"yes please", true}, {"yes!", false}, {"1 2", false},
               {"0", false},     {"no", false},    {"off", false},   {" yes", false},
               {"2", false},     {"", false},      {"   ", false}};
  // Unlike subst_env, an unset variable does not keep the old value here: true becomes false.
  bool flag = true;
  bool_env("QUENDAR_TEST_VAR", flag);
  EXPECT_FALSE(flag);
  for (const Case& c : cases) {
    set(c.value);
    // Starts from the opposite of the expected result, so a call that leaves flag alone fails.
    flag = !c.flag;
    bool_env("QUENDAR_TEST_VAR", flag);
    EXPECT_EQ(flag, c.flag) << '"' << c.value << '"';
  }
}

TEST_F(Environment, IntEnv) {
  int32_t v = -1;
  bool flag = true;
  int_env("QUENDAR_TEST_VAR", v, flag);
  EXPECT_FALSE(flag);
  EXPECT_EQ(v, -1);
  set("12 threads");
  int_env("QUENDAR_TEST_VAR", v, flag);
  EXPECT_TRUE(flag);
  EXPECT_EQ(v, 12);
  // A refused text clears the flag but keeps the 12 read above; 12.5 is refused, not truncated.
  for (const char* bad : {"12.5", "abc", ",", "/"}) {
    set(bad);
    int_env("QUENDAR_TEST_VAR", v, flag);
    EXPECT_FALSE(flag) << bad;
    EXPECT_EQ(v, 12) << bad;
  }
}

TEST_F(Environment, DpEnv) {
  struct Case {
    const char* value;
    bool flag;
    double v;
  } cases[] = {{"0.7", true, 0.7},      {"7e-1", true, 0.7}, {"  0.5,0.6", true, 0.5},
               {"abc", false, -1.0},    {",", false, -1.0},  {"/", false, -1.0},
               {"", false, -1.0},       {"3", true, 3.0}};
  for (const Case& c : cases) {
    set(c.value);
    // -1.0 marks a value left untouched. In "  0.5,0.6" the blanks are skipped and the comma ends
    // the number, giving 0.5.
    double v = -1.0;
    bool flag = !c.flag;
    dp_env("QUENDAR_TEST_VAR", v, flag);
    EXPECT_EQ(flag, c.flag) << c.value;
    EXPECT_DOUBLE_EQ(v, c.v) << c.value;
  }
}

// Both work in place and leave digits, the hyphen and trailing blanks alone, so a padded text
// keeps its width.
TEST_F(Environment, CaseConversion) {
  std::string s = "abC-xyZ 9 q  ";
  toupper(s);
  EXPECT_EQ(s, "ABC-XYZ 9 Q  ");
  tolower(s);
  EXPECT_EQ(s, "abc-xyz 9 q  ");
}

}  // namespace
}  // namespace quendar::testing
