// The hardcover and the magazine, by what the rendered pixels show.
#include <gtest/gtest.h>
