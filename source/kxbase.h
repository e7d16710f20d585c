/// \file
/// kxbase: every public header of the library, and its version.
#pragma once

#include "KxVersion.h"

#include "platform/KxArray.h"
#include "platform/KxCriticalSection.h"
#include "platform/KxException.h"
#include "platform/KxExport.h"
#include "platform/KxPlatform.h"
#include "platform/KxString.h"
#include "platform/KxTypes.h"

#include "common/KXBaseCommonFun.h"
#include "common/KxCast.h"
#include "common/UGStr.h"

#include "memory/KXMemoryManager.h"
#include "memory/KXMemoryManagerException.h"
#include "memory/KXTrackMemory.h"

#include "timing/OutPutMessage.h"
#include "timing/Record.h"
#include "timing/Timing.h"
#include "timing/TimingSet.h"
#include "timing/TimingViews.h"

#include "module/KXModule.h"

#include "mirror/KXMirrorPtr.h"
#include "mirror/NotifyPtr.h"

#include "markup/OXHashTable.h"
#include "markup/OXMarkupTypes.h"
#include "markup/OXParser.h"
#include "markup/OXParserElement.h"
#include "markup/OXParserObject.h"
#include "markup/OXQuickString.h"
#include "markup/OXToken.h"
