#include "Service/Host/Tasks/TLATaskScreenshotStub.h"

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(TLATaskScreenshotStub);
Z_REGISTER_IMPLEMENTATION(TLATaskScreenshotStub, TLATask, &TLATaskScreenshotStub::create, 1);

ZRef<ZObject> TLATaskScreenshotStub::create() { return ZRef<ZObject>(new TLATaskScreenshotStub); }

TLATaskScreenshotStub::TLATaskScreenshotStub() = default;
TLATaskScreenshotStub::~TLATaskScreenshotStub() = default;

void* TLATaskScreenshotStub::conformsTo(ZClassName name) {
    return ZConformsToChain<TLATaskScreenshotStub, TLATask>(this, name);
}

ZRef<ZString> TLATaskScreenshotStub::tag() { return ZString::constant("screenshot"); }

void TLATaskScreenshotStub::startWithParams(ZDictionary*, double) {}

void TLATaskScreenshotStub::cancel() {}

bool TLATaskScreenshotStub::wantsSessionAgent(ZDictionary*) { return true; }
