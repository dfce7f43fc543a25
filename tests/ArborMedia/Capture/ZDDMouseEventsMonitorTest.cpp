#include "ArborMedia/Capture/ZDDMouseEventsMonitor.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Values/ZValue.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"
#include "ArborMedia/Input/ZCursorImage.h"

namespace {

// Logs what the three listener lists were told, in order.
struct ListenerLog : public ZObject {
    std::string text;
    void moved(ZValue* point) {
        const ZPoint p = point->pointValue();
        text += "move " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)) + ";";
    }
    void cursor(ZCursorImage* image) {
        text += "cursor " + std::to_string(image->bitmap()->size().width) + " " +
                std::to_string(image->hotspot().x) + " " + std::to_string(image->scale()) + ";";
    }
    void visible(int64_t isVisible) { text += "visible " + std::to_string(isVisible) + ";"; }

    void listenTo(ZDDMouseEventsMonitor& monitor) {
        monitor.positionListeners.add(ZSelector::createWithMethod(this, &ListenerLog::moved));
        monitor.cursorListeners.add(ZSelector::createWithMethod(this, &ListenerLog::cursor));
        monitor.visibilityListeners.add(ZSelector::createWithMethod(this, &ListenerLog::visible));
    }
};

ZRef<ZBitmap> bitmapOf(int64_t width, uint8_t alpha) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * 2 * 4, alpha);
    return ZRef<ZBitmap>(
        ZBitmapGeneric::bitmapWithBytes(kZBitmapFormatRGBA32, {width, 2}, width * 4, false, pixels.data(), true)
            .get());
}

}  // namespace

// A new bitmap object is a new cursor even with the same pixels; the same
// one with a scale that rounds alike is not. Nothing is told before start
// or after stop, but the cursor is kept.
TEST(ZDDMouseEventsMonitorTest, TellsNewCursorsOnlyWhileStarted) {
    ZRef<ZDDMouseEventsMonitor> monitor = ZDDMouseEventsMonitor::monitor();
    ZRef<ListenerLog> log(new ListenerLog);
    log->listenTo(*monitor);
    ZRef<ZBitmap> first = bitmapOf(4, 255), same = bitmapOf(4, 255);

    monitor->setCursor(first.get(), {1, 1}, 1.0);
    EXPECT_EQ(log->text, "");
    ASSERT_TRUE(monitor->start().ok());
    monitor->setCursor(first.get(), {1, 1}, 1.5);
    monitor->setCursor(first.get(), {1, 1}, 1.6);   // rounds to 1.5 as well
    monitor->setCursor(first.get(), {2, 1}, 1.6);   // another hotspot
    monitor->setCursor(same.get(), {2, 1}, 1.75);   // another object
    EXPECT_EQ(log->text, "cursor 4 1 1.500000;cursor 4 2 1.500000;cursor 4 2 1.500000;");

    ZRef<ZBitmap> bitmap;
    ZIntPoint hotspot;
    double scale = 0;
    ASSERT_TRUE(monitor->currentCursor(bitmap, hotspot, scale).ok());
    EXPECT_EQ(bitmap.get(), same.get());
    EXPECT_EQ(hotspot, (ZIntPoint{2, 1}));
    EXPECT_EQ(scale, 1.5);

    monitor->stop();
    log->text.clear();
    monitor->setCursor(first.get(), {0, 0}, 2.0);
    EXPECT_EQ(log->text, "");
    ASSERT_TRUE(monitor->currentCursor(bitmap, hotspot, scale).ok());
    EXPECT_EQ(bitmap.get(), first.get());
}

// A fully transparent cursor counts as hidden; the cursor is visible
// whenever no mouse is attached. Only changes are told, and positions are
// relayed only while started.
TEST(ZDDMouseEventsMonitorTest, VisibilityFollowsTheCursorAndTheMouse) {
    ZRef<ZDDMouseEventsMonitor> monitor = ZDDMouseEventsMonitor::monitor();
    ZRef<ListenerLog> log(new ListenerLog);
    log->listenTo(*monitor);
    ZRef<ZValue> point = ZValue::valueWithPoint(ZPoint{5, 6});
    monitor->relayPosition(point.get());
    ASSERT_TRUE(monitor->start().ok());
    monitor->relayPosition(point.get());
    monitor->presenceChanged(true);
    monitor->pollVisibility();  // no cursor yet: showing, as before
    ZRef<ZBitmap> hidden = bitmapOf(2, 0);
    monitor->setCursor(hidden.get(), {0, 0}, 1.0);
    monitor->pollVisibility();
    monitor->pollVisibility();
    monitor->presenceChanged(false);
    ZRef<ZBitmap> shown = bitmapOf(2, 1);
    monitor->setCursor(shown.get(), {0, 0}, 1.0);
    monitor->presenceChanged(true);
    monitor->pollVisibility();
    EXPECT_EQ(log->text,
              "move 5,6;visible 1;cursor 2 0 1.000000;visible 0;visible 1;cursor 2 0 1.000000;visible 0;"
              "visible 1;");
    monitor->stop();
    log->text.clear();
    monitor->relayPosition(point.get());
    monitor->presenceChanged(false);
    EXPECT_EQ(log->text, "");
}
