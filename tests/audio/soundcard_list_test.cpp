// The device list the operator chooses from and the start-up choice of the input.
#include "audio/soundcard_list.h"

#include "input_test_support.h"

namespace {

using Device = FakePortaudio::Device;
using HostApi = FakePortaudio::HostApi;

class SoundcardListTest : public ::testing::Test {
 protected:
  void use(std::vector<Device> devices, std::vector<HostApi> hostApis, int defaultInput) {
    sound.api.setDevices(std::move(devices), std::move(hostApis));
    sound.api.setDefaultInput(defaultInput);
    sound.wrapper.reinitialize();
    sound.config.clear();
  }
  std::vector<std::string> labels(int direction) {
    std::vector<std::string> out;
    for (const SoundcardDevice& d : listSoundcards(sound.wrapper, sound.config.get(), direction)) {
      out.push_back(std::to_string(d.index) + " " + d.label);
    }
    return out;
  }
  FakeSoundSystem sound;
};

TEST_F(SoundcardListTest, NoDeviceAtAll) {
  use({}, {{"ALSA", paALSA}}, paNoDevice);
  EXPECT_TRUE(listSoundcards(sound.wrapper, sound.config.get(), kSoundcardInput).empty());
  EXPECT_TRUE(listSoundcards(sound.wrapper, sound.config.get(), kSoundcardOutput).empty());
  EXPECT_FALSE(hasNonLegacyHostApi(sound.wrapper));
  EXPECT_EQ(findInputSoundcard(sound.wrapper, sound.config.get()), -1);
  // The start-up search reports nothing itself (no "Unknown audio device -1").
  EXPECT_TRUE(sound.config.texts().empty());
}

TEST_F(SoundcardListTest, UninitialisedLibraryListsNothing) {
  sound.api.failInitialize(1);
  sound.wrapper.reinitialize();
  EXPECT_TRUE(listSoundcards(sound.wrapper, sound.config.get(), kSoundcardInput).empty());
  EXPECT_EQ(findInputSoundcard(sound.wrapper, sound.config.get()), -1);
}

TEST_F(SoundcardListTest, DirectionsChannelsAndFormatDecide) {
  use({{"Mic", 0, 1, 0}, {"Speakers", 0, 0, 2}, {"Slow", 0, 2, 2, false}, {"system", 1, 2, 2}},
      {{"ALSA", paALSA}, {"JACK Audio Connection Kit", paJACK}}, 3);
  EXPECT_EQ(labels(kSoundcardInput),
            (std::vector<std::string>{"0 Mic (ALSA)", "3 system (JACK Audio Connection Kit)"}));
  EXPECT_EQ(labels(kSoundcardOutput),
            (std::vector<std::string>{"1 Speakers (ALSA)", "3 system (JACK Audio Connection Kit)"}));
  EXPECT_EQ(findInputSoundcard(sound.wrapper, sound.config.get()), 3);
}

TEST_F(SoundcardListTest, DefaultThatFailsGivesTheLowestUsableInput) {
  use({{"Speakers", 0, 0, 2}, {"Slow", 0, 2, 0, false}, {"Mic", 0, 1, 0}, {"Line", 0, 1, 0}}, {{"ALSA", paALSA}}, 1);
  EXPECT_EQ(findInputSoundcard(sound.wrapper, sound.config.get()), 2);
}

TEST_F(SoundcardListTest, LegacyHostApisOnlyWhenNothingElseExists) {
  std::vector<HostApi> apis = {{"MME", paMME}, {"Windows DirectSound", paDirectSound}, {"ALSA", paALSA}};
  use({{"Mic", 0, 1, 0}, {"Mic", 1, 1, 0}}, apis, 1);
  EXPECT_FALSE(hasNonLegacyHostApi(sound.wrapper));
  EXPECT_EQ(labels(kSoundcardInput), (std::vector<std::string>{"0 Mic (MME)", "1 Mic (Windows DirectSound)"}));
  EXPECT_EQ(findInputSoundcard(sound.wrapper, sound.config.get()), 1);

  // One output-only device of another host API hides every legacy input.
  use({{"Mic", 0, 1, 0}, {"Mic", 1, 1, 0}, {"Out", 2, 0, 2}}, apis, 0);
  EXPECT_TRUE(hasNonLegacyHostApi(sound.wrapper));
  EXPECT_TRUE(labels(kSoundcardInput).empty());
  EXPECT_EQ(findInputSoundcard(sound.wrapper, sound.config.get()), -1);
}

TEST_F(SoundcardListTest, EqualNamesGetOrdinalKeysThatFindTheirDevice) {
  use({{"USB Audio", 0, 1, 0}, {"USB Audio", 1, 1, 0}, {"USB Audio", 0, 1, 0}, {"USB Audio", 0, 1, 0}},
      {{"ALSA", paALSA}, {"JACK Audio Connection Kit", paJACK}}, 0);
  std::vector<SoundcardDevice> list = listSoundcards(sound.wrapper, sound.config.get(), kSoundcardInput);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].key, "USB Audio (ALSA)");
  EXPECT_EQ(list[1].key, "USB Audio (JACK Audio Connection Kit)");
  EXPECT_EQ(list[2].key, "USB Audio (ALSA) #2");
  EXPECT_EQ(list[3].key, "USB Audio (ALSA) #3");
  for (const SoundcardDevice& d : list) {
    EXPECT_EQ(d.label, d.key);
    EXPECT_EQ(soundcardKey(sound.wrapper, d.index), d.key);
    EXPECT_EQ(findSoundcardByKey(sound.wrapper, d.key), d.index);
  }
  EXPECT_EQ(findSoundcardByKey(sound.wrapper, "USB Audio (ALSA) #4"), -1);
  EXPECT_EQ(findSoundcardByKey(sound.wrapper, ""), -1);
  EXPECT_EQ(soundcardKey(sound.wrapper, 9), "");
}

TEST_F(SoundcardListTest, MissingHostApiRecordLeavesTheDeviceOut) {
  use({{"Mic", 0, 1, 0}, {"Ghost", 5, 1, 0}}, {{"ALSA", paALSA}}, 0);
  EXPECT_EQ(labels(kSoundcardInput), std::vector<std::string>{"0 Mic (ALSA)"});
  EXPECT_EQ(countLines(sound.config.texts(), "Unknown host api 5 for device 1"), 1);
}

}  // namespace
