#include "Shared/Tasks/TLATask.h"

#include <gtest/gtest.h>

#include <set>

#include "Agent/Tasks/TLATaskKillProcess.h"
#include "Agent/Tasks/TLATaskKillProcessLinux.h"
#include "Agent/Tasks/TLATaskSystemActions.h"
#include "Agent/Tasks/TLATaskTestSupport.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"

// Every task class of this program is registered under "TLATask" and found
// by its tag, a new object each time; the kill task is registered under its
// own interface only.
TEST(TLATaskTest, TheRegisteredTasksAreFoundByTag) {
    ZRef<ZClassFactory> registry = ZClassFactory::shared();
    std::set<std::string> tags;
    for (int64_t i = 0; i < registry->implementationCount(true, TLATask::kClassName); ++i) {
        ZRef<ZObject> object = registry->createInstance(true, TLATask::kClassName, i);
        ZRef<TLATask> task(ZConformsTo<TLATask>(object));
        ASSERT_TRUE(task) << i;
        EXPECT_EQ(ZConformsTo<TLATask>(task.get()), task.get());
        tags.insert(ZTestText(task->tag()));
    }
    const std::pair<const char*, const char*> classes[] = {
        {"processList", "TLATaskProcessList"}, {"execute", "TLATaskCmd"},
        {"consoleUsers", "TLATaskConsoleUsers"}, {"launchApplication", "TLATaskLaunchApplication"},
        {"system", "TLATaskSystemActions"}, {"systemReport", "TLATaskSystemReport"},
        {"screenshot", "TLATaskScreenshot"}, {"appsRequest", "TLATaskAppList"},
        {"appsMetroRequest", "TLATaskAppListMetro"}};
    for (const auto& [tag, className] : classes) {
        EXPECT_TRUE(tags.count(tag)) << tag;
        ZRef<TLATask> first = TLATask::taskForTag(ZTestString(tag).get());
        ZRef<TLATask> second = TLATask::taskForTag(ZTestString(tag).get());
        ASSERT_TRUE(first && second) << tag;
        EXPECT_NE(first.get(), second.get()) << tag;
        EXPECT_EQ(ZTestText(first->tag()), tag);
        EXPECT_STREQ(first->className(), className);
    }
    for (const char* tag : {"killProcess", "updateAgent", "", "Execute"})
        EXPECT_FALSE(TLATask::taskForTag(ZTestString(tag).get())) << tag;
    EXPECT_FALSE(TLATask::taskForTag(nullptr));

    ZRef<TLATaskKillProcess> kill = ZCreateInstance<TLATaskKillProcess>();
    ASSERT_TRUE(kill);
    EXPECT_TRUE(ZConformsTo<TLATaskKillProcessLinux>(kill.get()));
    EXPECT_TRUE(ZConformsTo<TLATask>(kill.get()));
    EXPECT_EQ(ZTestText(kill->tag()), "killProcess");
}

TEST(TLATaskTest, TokenDiscardFlagAndSessionAgentWish) {
    ZRef<TLATask> task = TLATask::taskForTag(ZTestString("system").get());
    ASSERT_TRUE(task);
    EXPECT_FALSE(task->token());
    EXPECT_FALSE(task->discardsResult());
    task->setToken(ZTestString("t-1").get(), /*discardResult=*/true);
    EXPECT_EQ(ZTestText(task->token()), "t-1");
    EXPECT_TRUE(task->discardsResult());

    struct Case {
        const char* tag;
        ZRef<ZObject> actionType;
        bool wants;
    } cases[] = {
        {"system", TLATestText("emptyTrash"), true},
        {"system", TLATestText("emptytrash"), false},
        {"system", TLATestText("sleep"), false},
        {"system", TLATestNumber(1), false},
        {"system", nullptr, false},
        {"execute", TLATestText("emptyTrash"), false},
        {"processList", TLATestText("emptyTrash"), false},
    };
    for (const Case& c : cases) {
        ZRef<TLATask> t = TLATask::taskForTag(ZTestString(c.tag).get());
        ZRef<ZMutableDictionary> params = ZMutableDictionary::dictionary();
        if (c.actionType) {
            ASSERT_TRUE(params->setObjectForKey(c.actionType.get(), ZTestString("action_type").get()).ok());
        }
        EXPECT_EQ(t->wantsSessionAgent(params.get()), c.wants) << c.tag;
    }
    EXPECT_FALSE(task->wantsSessionAgent(nullptr));
}
