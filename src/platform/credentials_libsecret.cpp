#include "platform/credentials.hpp"
