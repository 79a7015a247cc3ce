#include "browser/WebBrowser.h"
