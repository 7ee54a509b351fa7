#include "tui/ChannelViewWindow.h"
