#include "platform/shell.hpp"
