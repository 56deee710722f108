#include <gtest/gtest.h>
TEST(WindowOnCom, Placeholder) {}
