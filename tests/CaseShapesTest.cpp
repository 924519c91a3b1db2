// The cases and the devices, by what the rendered pixels show.
#include <gtest/gtest.h>
