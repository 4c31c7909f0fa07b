// The requests of the audio and MIDI configuration to a fake companion host:
// what each click and choice asks and stores, the configuration's keys and
// their edge values, replies of the wrong shape and stores the host refuses.

#include "IoConfigFixture.h"

#include <cmath>

using namespace IoConfigTesting;
using TestSupport::ScriptedMenu;

namespace {

// The two devices share only the rate 44100. Out also takes 48000 and has eight outputs. Card
// lacks 48000 and gives no output count, so its menu entry is a plain "Card" without a channel
// pair. Tests that start at 48000 depend on this difference.
const char* const kDevices =
    R"([{"id":7,"name":"Out","sr":[44100,48000],"nout":8},)"
    R"({"id":9,"name":"Card","sr":[44100,96000]}])";

}  // namespace

// ---- Opening button and panel ---------------------------------------------------------------

TEST_F(IoConfigTest, LeftClickOpensThePanelAtTheReleaseAndAsksTheHostTwice) {
    useSkin();
    // Device 9 supports 44100, so this opening stores nothing. With 48000 here the rate fallback
    // would store and break the check on empty stores below.
    host.reply("vyk4", R"({"internalMidiIn":0,"audioOut":9,"sampleRate":44100})");
    host.reply("vyk1", R"(["Keys"])");
    host.reply("vyk3", kDevices);
    Vyk::IoPopupButton* button = addButton();
    // The corner is the skin's (760, 8) and the size is one 32 x 32 frame of the strip: 760 + 32 =
    // 792 and 8 + 32 = 40.
    EXPECT_EQ(button->getViewSize(), VSTGUI::CRect(760, 8, 792, 40));

    VSTGUI::CPoint p(770, 20);
    // Press and release are sent apart here, not through clickFrame, so that the state between
    // them can be checked.
    frame->onMouseDown(p, VSTGUI::CButtonState(VSTGUI::kLButton));
    EXPECT_EQ(button->getCurrentFrame(), 1);
    EXPECT_EQ(frame->getModalView(), nullptr) << "nothing before the release";
    EXPECT_TRUE(host.requests.empty());
    // Released far from the button: the panel opens all the same.
    VSTGUI::CPoint away(5, 500);
    frame->onMouseUp(away, VSTGUI::CButtonState(VSTGUI::kLButton));
    EXPECT_EQ(button->getCurrentFrame(), 0);
    auto* panel = dynamic_cast<Vyk::IoConfigPanel*>(frame->getModalView());
    ASSERT_NE(panel, nullptr);
    // The skin's position (0, 0) does not count here. A 300 x 200 panel in the 800 x 520 frame
    // starts at (800 - 300) / 2 = 250 and (520 - 200) / 2 = 160.
    EXPECT_EQ(panel->getViewSize(), VSTGUI::CRect(250, 160, 550, 360)) << "centred";
    // The order is part of the check: the configuration is read twice, and the MIDI names and the
    // audio devices are asked for only after that.
    EXPECT_EQ(host.requests, (Texts{"vyk4", "vyk4", "vyk1", "vyk3"}));
    EXPECT_TRUE(host.stores.empty());
    for (const float f : host.floats)
        EXPECT_EQ(f, 0.0f);
    // The MIDI input is configured by its position in the host's list (0 is "Keys"), the audio
    // device by its id (9 is "Card", at position 1).
    EXPECT_EQ(widget<Vyk::IoMidiInDevicesList>(panel)->getText(), "Keys");
    EXPECT_EQ(widget<Vyk::IoAudioDevicesList>(panel)->getText(), "Card");

    // While the panel is shown the button gets no clicks.
    clickFrame(VSTGUI::CPoint(770, 20));
    EXPECT_EQ(frame->getModalView(), panel);
    EXPECT_EQ(host.requests.size(), 4u);

    // Closing sends nothing; the second opening starts from the host anew.
    VSTGUI::CPoint close(250 + 265, 160 + 12);
    // The point is the panel's corner (250, 160) plus (265, 12), which lies inside the close
    // button placed at (260, 8) within the panel.
    clickFrame(close);
    EXPECT_EQ(frame->getModalView(), nullptr);
    // The one view left is the opening button: closing takes the panel out of the frame as well as
    // ending its modal state.
    EXPECT_EQ(frame->getNbViews(), 1u);
    EXPECT_TRUE(host.stores.empty());
    host.reply("vyk4", R"({"internalMidiIn":5})");
    panel = openPanel();
    ASSERT_NE(panel, nullptr);
    // The request log was not cleared, so this counts both openings at two reads each.
    EXPECT_EQ(std::count(host.requests.begin(), host.requests.end(), "vyk4"), 4);
    // The configuration is held as received: keys the host left out are not filled in with
    // defaults.
    EXPECT_EQ(panel->getConfig().serialize(), R"({"internalMidiIn":5})");
    // Position 5 lies past the end of the one-name list, so the prompt is shown instead of a name.
    EXPECT_EQ(widget<Vyk::IoMidiInDevicesList>(panel)->getText(), "Select Midi device");
}

TEST_F(IoConfigTest, PanelWithoutAConfigurationHoldsOnlyItsCloseButton) {
    useSkin();
    struct Case {
        const char* name;
        bool acknowledged;
        const char* reply;  // null: acknowledged without a text
    };
    // Each case ends without a JSON object by another route: no acknowledgement, no text, text
    // that does not parse, a number beyond the range of a double, and valid JSON of the wrong
    // type.
    const Case cases[] = {
        {"refused", false, "{}"},
        {"no text", true, nullptr},
        {"broken", true, "{\"sampleRate\":"},
        {"a number too large for a double", true, "{\"sampleRate\":1e999}"},
        {"an array", true, "[1,2]"},
        {"a number", true, "48000"},
    };
    addButton();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The refusal is tested first because the reply text of a refused case is not used. A null
        // reply has to become nullopt, since a std::string cannot be built from a null pointer.
        if (!c.acknowledged)
            host.refuse("vyk4");
        else if (c.reply)
            host.reply("vyk4", std::string(c.reply));
        else
            host.reply("vyk4", std::nullopt);
        // The log runs on across the cases, so it is emptied before each opening to compare that
        // opening alone.
        host.requests.clear();
        Vyk::IoConfigPanel* panel = openPanel();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->getNbViews(), 1u);
        // Without a configuration the lists are not built, so the MIDI names and the devices are
        // not asked for.
        EXPECT_EQ(host.requests, (Texts{"vyk4", "vyk4"}));
        // The modal state has to end first, or the next case's click would go to the old panel and
        // not to the button. The removal then gives up the frame's reference, so the pointer must
        // not be used afterwards.
        frame->setModalView(nullptr);
        frame->removeView(panel, true);
    }
}

TEST_F(IoConfigTest, RightClickResetSendsTheHostsOwnConfigurationBack) {
    useSkin();
    addButton();
    // Unknown keys go back, in the object's ascending order.
    host.reply("vyk4", R"({"zeta":[1,"x"],"audioOut":3,"alpha":{"b":1,"a":2.5}})");
    // The script names the entry to choose. What the menu offered is recorded in `shown`, one line
    // per entry with its position after the '#'.
    ScriptedMenu menu({"Reset Audio Engine"});
    clickFrame(VSTGUI::CPoint(770, 20), VSTGUI::kRButton);
    EXPECT_EQ(menu.shown, Texts{"Reset Audio Engine #0"});
    EXPECT_EQ(frame->getModalView(), nullptr) << "never the panel";
    // One read and one store: the reset reads the configuration afresh at the click and sends that
    // answer back.
    EXPECT_EQ(host.requests, (Texts{"vyk4", "vyk5"}));
    EXPECT_EQ(host.stores, Texts{R"({"alpha":{"a":2.5,"b":1},"audioOut":3,"zeta":[1,"x"]})"});

    // Nothing is stored that was not read.
    struct Case {
        const char* name;
        bool acknowledged;
        const char* reply;
    };
    // The replies are unusable in four ways. The store count must stay at the 1 left by the
    // successful reset above.
    const Case cases[] = {
        {"refused", false, "{}"}, {"no text", true, nullptr}, {"not an object", true, "[]"}, {"broken", true, "{"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.acknowledged)
            host.refuse("vyk4");
        else if (c.reply)
            host.reply("vyk4", std::string(c.reply));
        else
            host.reply("vyk4", std::nullopt);
        clickFrame(VSTGUI::CPoint(770, 20), VSTGUI::kRButton);
        EXPECT_EQ(host.stores.size(), 1u);
    }
    // Dismissing the menu sends nothing either.
    host.reply("vyk4", "{}");
    // An empty path chooses nothing. The host's reply is a valid object by now, so the dismissed
    // menu is the only reason left for no store.
    menu.path.clear();
    clickFrame(VSTGUI::CPoint(770, 20), VSTGUI::kRButton);
    EXPECT_EQ(host.stores.size(), 1u);
}

// ---- MIDI input list ------------------------------------------------------------------------

TEST_F(IoConfigTest, MidiInputListShowsTheConfiguredDevice) {
    useSkin();
    host.reply("vyk1", R"(["Keys","Pads","Drums"])");
    struct Case {
        const char* config;
        const char* shown;
        const char* ticked;  // the ticked line of the menu, or none
    };
    // Only an integer inside the list selects: 3 is one past the end, "1" is a text and 1.0 is
    // read as a double. 4294967297 is 2^32 + 1, which cut to 32 bits would become 1 and wrongly
    // pick "Pads".
    const Case cases[] = {
        {R"({"internalMidiIn":1})", "Pads", "Pads [4] #1"},
        {R"({"internalMidiIn":3})", "Select Midi device", nullptr},
        {R"({"internalMidiIn":-1})", "Select Midi device", nullptr},
        {R"({})", "Select Midi device", nullptr},
        {R"({"internalMidiIn":"1"})", "Select Midi device", nullptr},
        {R"({"internalMidiIn":1.0})", "Select Midi device", nullptr},
        {R"({"internalMidiIn":4294967297})", "Select Midi device", nullptr},
    };
    ScriptedMenu menu;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        picojson::value config = parse(c.config);
        // The widget works on the caller's configuration through this pointer, so the value is
        // declared first and outlives the list.
        Vyk::IoMidiInDevicesList list(engine.get(), &config);
        EXPECT_EQ(list.getText(), c.shown);
        press(&list);
        int ticks = 0;
        for (const std::string& line : menu.shown) {
            ticks += line.find("[4]") != std::string::npos;
            if (c.ticked && line.find("[4]") != std::string::npos) {
                EXPECT_EQ(line, c.ticked);
            }
        }
        // Counting the ticks also catches a second ticked line, and any tick at all where no
        // device matches.
        EXPECT_EQ(ticks, c.ticked ? 1 : 0);
    }
    EXPECT_TRUE(host.stores.empty());
}

TEST_F(IoConfigTest, MidiInputChoiceIsStoredAndTheListIsAskedAtEveryOpening) {
    useSkin();
    host.reply("vyk1", R"(["Keys",7,"USB\\Port 2",null])");
    picojson::value config = parse(R"({"other":true})");
    Vyk::IoMidiInDevicesList list(engine.get(), &config);
    // Building the list already asks for the names once, to find its text. Each opening of the
    // menu asks again.
    EXPECT_EQ(host.requests, Texts{"vyk1"});

    // Entries that are no text are not offered; the others keep their
    // positions; a backslash opens a submenu and the whole name comes back.
    ScriptedMenu menu({"USB", "Port 2"});
    press(&list);
    // The numbers in the menu count the offered entries, so "Port 2" is #1 although it stands at
    // position 2 of the host's array, behind the skipped 7.
    EXPECT_EQ(menu.shown, (Texts{"Keys #0", "USB>", "  Port 2 #1"}));
    EXPECT_EQ(list.getText(), "USB\\Port 2");
    // The stored value is the position in the host's array, 2, and not the menu's 1. The unrelated
    // key "other" is sent back unchanged.
    EXPECT_EQ(host.stores, Texts{R"({"internalMidiIn":2,"other":true})"});

    // A device added meanwhile is offered.
    host.reply("vyk1", R"(["Keys","USB\\Port 2","New"])");
    menu.path = {"New"};
    press(&list);
    EXPECT_EQ(menu.shown.back(), "New [4] #2") << "position 2 is configured now";
    // Choosing the entry that is already ticked still stores, although the value stays 2.
    EXPECT_EQ(host.stores.back(), R"({"internalMidiIn":2,"other":true})");
    menu.path = {"Keys"};
    press(&list);
    EXPECT_EQ(host.stores.back(), R"({"internalMidiIn":0,"other":true})");
    // One request comes from building the list, then each of the three choices adds a request for
    // the names and a store.
    EXPECT_EQ(host.requests, (Texts{"vyk1", "vyk1", "vyk5", "vyk1", "vyk5", "vyk1", "vyk5"}));

    // The first device of a configuration without the key.
    picojson::value bare = parse("{}");
    Vyk::IoMidiInDevicesList fresh(engine.get(), &bare);
    // The script still chooses "Keys". Position 0 has to be stored as a real choice even though
    // the key was absent before.
    press(&fresh);
    EXPECT_EQ(host.stores.back(), R"({"internalMidiIn":0})");

    // No list: an empty text and an empty menu.
    host.refuse("vyk1");
    Vyk::IoMidiInDevicesList none(engine.get(), &bare);
    // A missing list gives an empty text, unlike a list without a match, which gives the prompt.
    EXPECT_EQ(none.getText(), "");
    menu.path.clear();
    press(&none);
    EXPECT_TRUE(menu.shown.empty());
    host.reply("vyk1", R"({"0":"Keys"})");
    Vyk::IoMidiInDevicesList object(engine.get(), &bare);
    // An object is not taken for a list, even when its key looks like a position.
    EXPECT_EQ(object.getText(), "");
}

// ---- Sample rates and audio devices ---------------------------------------------------------

TEST_F(IoConfigTest, SampleRateMenuOffersSixRatesAndDisablesUnsupportedOnes) {
    useSkin();
    picojson::value config = parse(R"({"sampleRate":96000})");
    Vyk::IoAudioSampleRateSelector selector(engine.get(), &config);
    EXPECT_EQ(selector.getText(), "96000");
    selector.setCompatibleSampleRates(parse(R"([96000, 44100, "48000", 48000.0])"));
    // The text "48000" and the double 48000.0 are dropped, as only integers count, and the order
    // of the rest is kept. So 48000 is disabled in the menu below.
    EXPECT_EQ(selector.getCompatibleRates(), (std::vector<int64_t>{96000, 44100}));
    EXPECT_TRUE(host.stores.empty()) << "96000 is supported";
    ScriptedMenu menu({"44100"});
    press(&selector);
    // [4] marks the current rate and [1] a disabled one. The six lines keep their fixed ascending
    // order, whatever order the device gave its rates in.
    EXPECT_EQ(menu.shown, (Texts{"44100 #0", "48000 [1] #1", "88200 [1] #2", "96000 [4] #3", "176400 [1] #4",
                                 "192000 [1] #5"}));
    EXPECT_EQ(selector.getText(), "44100");
    EXPECT_EQ(host.stores, Texts{R"({"sampleRate":44100})"});

    // A rate not offered ticks nothing; an absent rate reads 44100.
    config = parse(R"({"sampleRate":22050})");
    menu.path.clear();
    press(&selector);
    for (const std::string& line : menu.shown)
        EXPECT_EQ(line.find("[4]"), std::string::npos) << line;
    config = parse(R"({"sampleRate":"48000"})");
    // The selector reads the configuration through its pointer at each call, so the newly assigned
    // value counts at once. A rate given as text is treated like an absent one.
    EXPECT_EQ(selector.getCurrentSampleRate(), 44100);
}

TEST_F(IoConfigTest, OpeningWithAnUnsupportedRateFallsBackTo44100AndStoresOnce) {
    useSkin();
    // Device 9 offers 44100 and 96000 but not 48000, so building the panel has to correct the
    // rate.
    host.reply("vyk4", R"({"audioOut":9,"sampleRate":48000})");
    host.reply("vyk1", "[]");
    host.reply("vyk3", kDevices);
    addButton();
    Vyk::IoConfigPanel* panel = openPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(widget<Vyk::IoAudioSampleRateSelector>(panel)->getText(), "44100");
    EXPECT_EQ(key(panel->getConfig(), "sampleRate"), "44100");
    // The fallback is stored during the opening, without any choice by the user, and leaves the
    // configured device alone.
    EXPECT_EQ(host.stores, Texts{R"({"audioOut":9,"sampleRate":44100})"});
}

TEST_F(IoConfigTest, ChoosingADeviceWithoutTheRateStoresTwice) {
    useSkin();
    host.reply("vyk4", R"({"audioOut":7,"firstChannel":0,"sampleRate":48000})");
    host.reply("vyk1", "[]");
    host.reply("vyk3", kDevices);
    addButton();
    Vyk::IoConfigPanel* panel = openPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(host.stores.empty()) << "Out supports 48000";
    ScriptedMenu menu({"Card"});
    press(widget<Vyk::IoAudioDevicesList>(panel));
    // The new device's rates are applied before its id is written. The first store therefore still
    // names device 7 with the corrected rate, and only the second one names device 9.
    EXPECT_EQ(host.stores, (Texts{R"({"audioOut":7,"firstChannel":0,"sampleRate":44100})",
                                  R"({"audioOut":9,"firstChannel":0,"sampleRate":44100})"}));
    EXPECT_EQ(widget<Vyk::IoAudioDevicesList>(panel)->getText(), "Card");
    EXPECT_EQ(widget<Vyk::IoAudioSampleRateSelector>(panel)->getCompatibleRates(),
              (std::vector<int64_t>{44100, 96000}));
}

TEST_F(IoConfigTest, ChannelPairsOfDevicesWithMoreThanTwoOutputs) {
    useSkin();
    struct Case {
        const char* devices;
        const char* config;
        const char* shown;
        Texts menu;
    };
    // firstChannel counts from 0 and the labels from 1, so 4 reads (5/6). Only whole pairs are
    // offered: 3 outputs give one pair and 5 give two. The closed box leaves out the suffix for
    // the first pair, and an output count that is a text gives an entry without a pair.
    const Case cases[] = {
        {R"([{"id":1,"name":"Out","sr":[44100],"nout":8}])", R"({"audioOut":1,"firstChannel":4})", "Out (5/6)",
         {"Out (1/2) #0", "Out (3/4) #1", "Out (5/6) [4] #2", "Out (7/8) #3"}},
        {R"([{"id":1,"name":"Out","sr":[44100],"nout":8}])", R"({"audioOut":1,"firstChannel":0})", "Out",
         {"Out (1/2) [4] #0", "Out (3/4) #1", "Out (5/6) #2", "Out (7/8) #3"}},
        {R"([{"id":1,"name":"Out","sr":[44100],"nout":3}])", R"({"audioOut":1})", "Out", {"Out (1/2) [4] #0"}},
        {R"([{"id":1,"name":"Out","sr":[44100],"nout":5}])", R"({"audioOut":1,"firstChannel":2})", "Out (3/4)",
         {"Out (1/2) #0", "Out (3/4) [4] #1"}},
        {R"([{"id":1,"name":"Out","sr":[44100],"nout":"8"}])", R"({"audioOut":1})", "Out", {"Out [4] #0"}},
        // No device matches: the first device's entry of the channel is ticked.
        {R"([{"id":1,"name":"A","sr":[]},{"id":2,"name":"B","sr":[]}])", R"({"audioOut":5})",
         "Select Audio device", {"A [4] #0", "B #1"}},
    };
    ScriptedMenu menu;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.devices) + " " + c.config);
        // The reply must be set before the list is built, because the constructor already asks for
        // the devices.
        host.reply("vyk3", c.devices);
        picojson::value config = parse(c.config);
        auto* holder = new VSTGUI::CViewContainer(VSTGUI::CRect(0, 0, 300, 200));
        auto* list = new Vyk::IoAudioDevicesList(engine.get(), &config);
        holder->addView(list);
        frame->addView(holder);
        EXPECT_EQ(list->getText(), c.shown);
        press(list);
        EXPECT_EQ(menu.shown, c.menu);
        // Removing the holder with `true` releases it together with the list inside, so each case
        // starts with an empty frame.
        frame->removeView(holder, true);
    }
    // A huge output count offers a bounded number of pairs.
    host.reply("vyk3", R"([{"id":1,"name":"Big","sr":[44100],"nout":100000000000}])");
    picojson::value config = parse("{}");
    Vyk::IoAudioDevicesList big(engine.get(), &config);
    press(&big);
    // The count is far beyond 32 bits, yet the menu stops at 32 pairs. The last one, #31, covers
    // channels 2 * 31 + 1 = 63 and 64.
    EXPECT_EQ(menu.shown.size(), size_t(Vyk::IoAudioDevicesList::kMaxChannelPairs));
    EXPECT_EQ(menu.shown.back(), "Big (63/64) #31");
}

TEST_F(IoConfigTest, MalformedDevicesAreSkippedAndKeepTheirPositions) {
    useSkin();
    // Position 0: no name; 1: not an object; 2: id not an integer; 3: name
    // not a text; 4: valid, with rates partly not integers.
    host.reply("vyk3", R"([{"id":1,"sr":[44100]},"Out",{"id":"2","name":"Two"},{"id":3,"name":5},)"
                       R"({"id":4,"name":"Four","sr":[48000,"96000",88200.5,44100]}])");
    picojson::value config = parse(R"({"sampleRate":48000})");
    auto* holder = new VSTGUI::CViewContainer(VSTGUI::CRect(0, 0, 300, 200));
    // The selector and the list share a holder, as they do on the panel, because a choice in the
    // list has to reach the selector's rates.
    auto* selector = new Vyk::IoAudioSampleRateSelector(engine.get(), &config);
    auto* list = new Vyk::IoAudioDevicesList(engine.get(), &config);
    holder->addView(selector);
    holder->addView(list);
    frame->addView(holder);
    EXPECT_EQ(list->getText(), "Select Audio device");
    ScriptedMenu menu({"Four"});
    press(list);
    // The skipped entries leave no gaps in the menu: the fifth element of the array becomes #0.
    EXPECT_EQ(menu.shown, Texts{"Four #0"});
    EXPECT_EQ(list->getText(), "Four");
    EXPECT_EQ(selector->getCompatibleRates(), (std::vector<int64_t>{48000, 44100}));
    // The choice stores the device's id and the first channel of its pair. 48000 is among the
    // rates of "Four", so no fallback store comes before it.
    EXPECT_EQ(host.stores, Texts{R"({"audioOut":4,"firstChannel":0,"sampleRate":48000})"});

    // Not an array, or no answer: no text, an empty menu.
    for (const char* reply : {R"({"id":1})", "null"}) {
        host.reply("vyk3", reply);
        picojson::value empty = parse("{}");
        Vyk::IoAudioDevicesList bare(engine.get(), &empty);
        menu.path.clear();
        press(&bare);
        EXPECT_TRUE(menu.shown.empty()) << reply;
        EXPECT_EQ(bare.getText(), "");
    }
}

// ---- Buffer size and tempo ------------------------------------------------------------------

TEST_F(IoConfigTest, BufferSizeSliderFollowsALogarithmicScale) {
    useSkin();
    struct Case {
        const char* config;
        float value;
        const char* shown;
    };
    // The value is log2(size / 64) / 5, since 64 to 2048 spans five doublings: 512 gives log2(8) /
    // 5 = 0.6. Integers outside the range are limited to its ends, while an absent, text or
    // floating point size falls back to 512.
    const Case cases[] = {
        {"{}", 0.6f, "512"},
        {R"({"bufferSize":64})", 0.0f, "64"},
        {R"({"bufferSize":2048})", 1.0f, "2048"},
        {R"({"bufferSize":16})", 0.0f, "64"},
        {R"({"bufferSize":-5})", 0.0f, "64"},
        {R"({"bufferSize":100000})", 1.0f, "2048"},
        {R"({"bufferSize":"256"})", 0.6f, "512"},
        {R"({"bufferSize":256.0})", 0.6f, "512"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        picojson::value config = parse(c.config);
        Vyk::ioAudioBufferSizeSlider slider(engine.get(), &config);
        EXPECT_NEAR(slider.getValue(), c.value, 1e-6);
        EXPECT_EQ(slider.getText(), c.shown);
    }
    // Sizes between powers of two while dragging, always even.
    for (float v = 0.0f; v <= 1.0f; v += 0.01f) {
        const int size = Vyk::ioAudioBufferSizeSlider::sizeForValue(v);
        EXPECT_EQ(size % 2, 0) << v;
        EXPECT_GE(size, 64);
        EXPECT_LE(size, 2048);
    }
    // Halfway along the scale is 64 * 2^2.5 = 362.04, which becomes the even size 362.
    EXPECT_EQ(Vyk::ioAudioBufferSizeSlider::sizeForValue(0.5f), 362);
}

TEST_F(IoConfigTest, BufferSizeIsStoredWhenTheDragEndsElsewhere) {
    useSkin();
    picojson::value config = parse(R"({"bufferSize":512,"x":1})");
    Vyk::ioAudioBufferSizeSlider slider(engine.get(), &config);
    // The edit calls are made directly, without any mouse event, which ties the store to the end
    // of the edit and not to a release over the slider.
    slider.beginEdit();
    slider.changeValue(0.5f);
    EXPECT_TRUE(host.stores.empty()) << "nothing while dragging";
    slider.endEdit();
    EXPECT_EQ(slider.getText(), "362");
    EXPECT_EQ(host.stores, Texts{R"({"bufferSize":362,"x":1})"});
    EXPECT_FALSE(slider.isEditing());

    // Back where it started: nothing.
    slider.beginEdit();
    slider.changeValue(0.9f);
    slider.changeValue(0.5f);
    slider.endEdit();
    // Only the sizes at the start and the end of the edit count: passing through 0.9 leaves no
    // trace.
    EXPECT_EQ(host.stores.size(), 1u);

    // Refused: the slider and the configuration go back to 362.
    host.acceptStores = false;
    slider.beginEdit();
    slider.changeValue(1.0f);
    slider.endEdit();
    // The fake host records refused stores as well, so the count rises although nothing was kept.
    EXPECT_EQ(host.stores.size(), 2u);
    EXPECT_EQ(key(config, "bufferSize"), "362");
    EXPECT_EQ(slider.sizeAt(slider.getValue()), 362);

    // A size off the powers of two: untouched, it shows and keeps itself.
    host.acceptStores = true;
    picojson::value odd = parse(R"({"bufferSize":362})");
    Vyk::ioAudioBufferSizeSlider oddSlider(engine.get(), &odd);
    EXPECT_EQ(oddSlider.getText(), "362");
    oddSlider.beginEdit();
    oddSlider.endEdit();
    // 362 lies slightly below the middle of the scale. An edit without a change must not turn the
    // size into a neighbouring one and store it.
    EXPECT_EQ(host.stores.size(), 2u);
}

TEST_F(IoConfigTest, TempoEntriesAreLimitedStoredAndApplied) {
    useSkin();
    struct Case {
        const char* typed;
        bool confirmed;
        const char* shown;
        double stored;  // 0: no store
    };
    // The cases run in order on one editor, so the refused entries show the 95.50 left by the
    // fourth case. Tempos are limited to 30 to 300. The box rounds to two decimals, but the stored
    // value keeps 120.456. Leading blanks and trailing text are accepted, while "nan" and "inf"
    // are refused like letters.
    const Case cases[] = {
        {"20", true, "30.00", 30.0},
        {"1000", true, "300.00", 300.0},
        {"120.456", true, "120.46", 120.456},
        {"  95.5 bpm", true, "95.50", 95.5},
        {"letters", true, "95.50", 0},
        {"nan", true, "95.50", 0},
        {"inf", true, "95.50", 0},
        {"", true, "95.50", 0},
        {"200", false, "95.50", 0},
    };
    picojson::value config = parse("{}");
    Vyk::ioTempoEditor tempo(engine.get(), &config);
    EXPECT_EQ(tempo.getText(), "120.00");
    EXPECT_TRUE(tempo.editOnClick);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const size_t before = host.stores.size();
        tempo.onNewTextEntered(c.typed, c.confirmed);
        EXPECT_EQ(tempo.getText(), c.shown);
        // Zero can stand for "no store" because the lowest tempo that can be stored is 30.
        if (c.stored == 0) {
            EXPECT_EQ(host.stores.size(), before);
            continue;
        }
        // This has to stop the test on failure, since the next line reads the last store and would
        // otherwise take an older one or none at all.
        ASSERT_EQ(host.stores.size(), before + 1);
        const picojson::value stored = parse(host.stores.back());
        EXPECT_NEAR(stored.get("tempo").get<double>(), c.stored, 1e-4);
        EXPECT_NEAR(engine->getTempo(), c.stored, 1e-4);
    }
    // The engine too still has the last confirmed tempo after the refused and the unconfirmed
    // entries.
    EXPECT_NEAR(engine->getTempo(), 95.5, 1e-6);
}

TEST_F(IoConfigTest, RefusedStoresPutTheWidgetsBack) {
    useSkin();
    host.reply("vyk1", R"(["Keys","Pads"])");
    host.reply("vyk3", kDevices);
    host.acceptStores = false;
    picojson::value config = parse(R"({"internalMidiIn":0,"audioOut":7,"sampleRate":48000,"tempo":100.0})");

    Vyk::IoMidiInDevicesList midi(engine.get(), &config);
    {
        // The script has its own block, so it is gone before the next one is made.
        ScriptedMenu menu({"Pads"});
        press(&midi);
    }
    EXPECT_EQ(midi.getText(), "Keys");
    EXPECT_EQ(key(config, "internalMidiIn"), "0");

    auto* holder = new VSTGUI::CViewContainer(VSTGUI::CRect(0, 0, 300, 200));
    auto* selector = new Vyk::IoAudioSampleRateSelector(engine.get(), &config);
    auto* devices = new Vyk::IoAudioDevicesList(engine.get(), &config);
    holder->addView(selector);
    holder->addView(devices);
    frame->addView(holder);
    EXPECT_EQ(devices->getText(), "Out");
    {
        ScriptedMenu menu({"Card"});
        // Card lacks 48000, so this one choice tries two stores, the rate fallback and the device.
        // Both are refused and both have to be undone.
        press(devices);
    }
    EXPECT_EQ(devices->getText(), "Out");
    EXPECT_EQ(selector->getText(), "48000");
    // The selector has to get back the rates of Out as well, or its menu would disable 48000 while
    // that rate is configured.
    EXPECT_EQ(selector->getCompatibleRates(), (std::vector<int64_t>{44100, 48000}));
    // The whole configuration is compared, which also shows that no firstChannel key is left over
    // from the refused choice. The double 100.0 is written as 100.
    EXPECT_EQ(config.serialize(), R"({"audioOut":7,"internalMidiIn":0,"sampleRate":48000,"tempo":100})");

    // The tempo is the instrument's own: it follows, and the box shows it.
    Vyk::ioTempoEditor tempo(engine.get(), &config);
    tempo.onNewTextEntered("140", true);
    EXPECT_EQ(engine->getTempo(), 140.0f);
    EXPECT_EQ(tempo.getText(), "140.00");
    // Only the configuration goes back to the old tempo. The engine and the box keep 140.
    EXPECT_EQ(key(config, "tempo"), "100");
    EXPECT_EQ(host.stores.size(), 4u);  // MIDI, rate fallback, device, tempo
}

TEST_F(IoConfigTest, AnotherHostOrNoEngineAsksNothing) {
    useSkin();
    // Without an engine nothing is asked and nothing breaks.
    picojson::value config = parse("{}");
    Vyk::IoMidiInDevicesList midi(nullptr, &config);
    EXPECT_EQ(midi.getText(), "");
    Vyk::IoPopupButton button(nullptr);
    // This starts as true so that the false expected below can only have been written by
    // getConfig.
    bool answered = true;
    EXPECT_EQ(button.getConfig(&answered).serialize(), "{}");
    EXPECT_FALSE(answered);
    EXPECT_TRUE(host.requests.empty());
}

TEST_F(IoConfigTest, WidgetsAreTheirTemplatesControls) {
    useSkin();
    picojson::value config = parse(R"({"internalMidiIn":0,"tempo":90.0})");
    host.reply("vyk1", R"(["Keys"])");
    auto* holder = new VSTGUI::CViewContainer(VSTGUI::CRect(0, 0, 300, 200));
    auto* midi = new Vyk::IoMidiInDevicesList(engine.get(), &config);
    auto* rate = new Vyk::IoAudioSampleRateSelector(engine.get(), &config);
    auto* devices = new Vyk::IoAudioDevicesList(engine.get(), &config);
    auto* tempo = new Vyk::ioTempoEditor(engine.get(), &config);
    auto* slider = new Vyk::ioAudioBufferSizeSlider(engine.get(), &config);
    for (VSTGUI::CView* v : std::vector<VSTGUI::CView*>{midi, rate, devices, tempo, slider})
        holder->addView(v);
    // From here the frame owns the holder, and through it the five widgets, so TearDown releases
    // them and the test must not.
    frame->addView(holder);

    // The class rectangles of the tags.
    EXPECT_EQ(midi->getViewSize(), VSTGUI::CRect(10, 40, 210, 60));
    EXPECT_EQ(tempo->getViewSize(), VSTGUI::CRect(10, 160, 90, 180));
    EXPECT_EQ(slider->getViewSize(), VSTGUI::CRect(10, 130, 210, 146));
    for (Corvane::AbstractVectorBox* box : std::vector<Corvane::AbstractVectorBox*>{midi, rate, devices, tempo})
        EXPECT_TRUE(box->isTypeOf("TextVectorBox<name>"));
    EXPECT_TRUE(tempo->isTypeOf("TextEditVectorBox<name>"));
    EXPECT_TRUE(slider->isTypeOf("Slider"));

    // A menu box copies as a plain text box with its text; the tempo box and
    // the slider do not copy.
    VSTGUI::CView* copy = midi->newCopy();
    ASSERT_NE(copy, nullptr);
    // The copy has lost the list's own class, so it is only a box with a text and no longer a menu
    // of devices.
    EXPECT_EQ(dynamic_cast<Vyk::IoMidiInDevicesList*>(copy), nullptr);
    auto* plain = dynamic_cast<Corvane::TextVectorBox<Vyk::ioMidiInDevicesListClassName>*>(copy);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->getText(), "Keys");
    // The copy was not added to any container, so the test has to release it itself.
    copy->forget();
    EXPECT_EQ(tempo->newCopy(), nullptr);
    EXPECT_EQ(slider->newCopy(), nullptr);

    // A click on the tempo box opens the text field on its text.
    EXPECT_EQ(tempo->getText(), "90.00");
    EXPECT_EQ(press(tempo), VSTGUI::kMouseEventHandled);
    ASSERT_NE(tempo->getEditor(), nullptr);
    EXPECT_EQ(tempo->getEditor()->getText(), "90.00");
    // Opening the field is not an entry yet, so nothing may be stored at this point.
    EXPECT_TRUE(host.stores.empty());
}
