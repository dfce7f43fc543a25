#include "Agent/Settings/TLPasswordRequester.h"

#include <atomic>

#include "Shared/Settings/TLASettingsAuthController.h"
#include "ArborFoundation/Localization/ZGenericLocalizer.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(TLPasswordRequester);

namespace {

constexpr const char* kLogTag = "PasswordRequster";

std::atomic<TLPasswordRequester::Presenter> s_presenter{nullptr};

}  // namespace

TLPasswordRequester::Presenter TLPasswordRequester::setPresenter(Presenter presenter) {
    return s_presenter.exchange(presenter);
}

bool TLPasswordRequester::hasPresenter() { return s_presenter.load() != nullptr; }

ZRef<TLPasswordRequester> TLPasswordRequester::create(TLASettingsAuthController* controller) {
    return ZRef<TLPasswordRequester>(new TLPasswordRequester(controller));
}

TLPasswordRequester::TLPasswordRequester(TLASettingsAuthController* controller) : m_controller(controller) {}

TLPasswordRequester::~TLPasswordRequester() = default;

void* TLPasswordRequester::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPasswordRequester, ZObject>(this, name);
}

void TLPasswordRequester::setView(MTLPasswordRequesterView* view) {
    m_view = view;
    if (m_view) {
        m_view->setFieldEnabled(m_isFieldEnabled);
        refresh();
    }
}

void TLPasswordRequester::fieldTextChanged(const ZString* text) {
    m_text = text ? ZString::stringWithCharacters(text->characters(), text->length()) : nullptr;
    refresh();
}

void TLPasswordRequester::enterKeyPressed() {
    if (m_isEnterEnabled)
        verify();
}

void TLPasswordRequester::enterClicked() {
    // A disabled button sends no click; one that arrives anyway is refused
    // the same way.
    if (m_isEnterEnabled)
        verify();
}

void TLPasswordRequester::setInputEnabled(bool isEnabled) {
    m_isFieldEnabled = isEnabled;
    if (m_view)
        m_view->setFieldEnabled(isEnabled);
    if (isEnabled) {
        refresh();
    } else {
        m_isEnterEnabled = false;
        if (m_view)
            m_view->setEnterEnabled(false);
    }
}

int32_t TLPasswordRequester::run(void* parentWindow) {
    Presenter presenter = s_presenter.load();
    if (!presenter) {
        ZLog(kLogTag, this, kZLogWarn, "no password dialog in this program.");
        return kEndCancel;
    }
    return presenter(this, parentWindow);
}

void TLPasswordRequester::refresh() {
    m_isEnterEnabled = m_isFieldEnabled && m_text && m_text->length() > 0;
    m_errorText = nullptr;
    if (!m_view)
        return;
    m_view->setEnterEnabled(m_isEnterEnabled);
    m_view->setErrorText(nullptr);
    m_view->relayout();
}

void TLPasswordRequester::verify() {
    if (m_controller && m_controller->verifyPassword(m_text.get())) {
        if (m_view)
            m_view->endModal(kEndOK);
        return;
    }
    m_errorText = ZLocalizedString("Invalid password", "[wx] Agent - label");
    if (m_view) {
        m_view->setErrorText(m_errorText.get());
        m_view->relayout();
    }
}
