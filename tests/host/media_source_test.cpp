// Files as sources: what becomes of the packets of each container, and what is said of those that do not fit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/host/support/clips.h"
#include "tests/host/support/frame_collector.h"

namespace record {
namespace {

constexpr std::uintptr_t kReader = 0x5151;
constexpr double kAllOfIt = 1e9;

std::string H264Mkv() {
  return Clip("h264.mkv", 2, "-c:v libx264 -g 25 -bf 0 -pix_fmt yuv420p -c:a pcm_mulaw");
}

// What stands at the beginning of a frame: the types of its first units up to and with the first slice.
std::string UnitTypes(const std::vector<unsigned char>& bytes, bool isH265) {
  std::string types;
  for (size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
    const int type = isH265 ? bytes[i + 3] >> 1 & 63 : bytes[i + 3] & 31;
    types += std::to_string(type) + " ";
    if (isH265 ? type < 32 : type <= 5) break;
  }
  return types;
}

class MediaSourceTest : public testing::Test {
 protected:
  ~MediaSourceTest() override {
    HostStreamClose(0);
    HostStreamClose(1);
  }

  // Reads the whole clip as fast as it goes.
  void ReadAll(const std::string& path) {
    ASSERT_FALSE(path.empty()) << "ffmpeg made no clip";
    ASSERT_TRUE(ReadToItsEnd(0, path)) << StreamInfo(0).error;
    ASSERT_TRUE(video.Register(kAllOfIt));
    video.Drain();
    if (audio.Register(kAllOfIt)) audio.Drain();
    ASSERT_FALSE(video.frames.empty());
    EXPECT_EQ(0, MissingFrames(video.frames));
    EXPECT_TRUE(NeverRunsBackwards(video.frames));
    EXPECT_TRUE(NeverRunsBackwards(audio.frames));
  }

  void ExpectEvenPace(double frameMs) {
    for (size_t i = 1; i < video.frames.size(); ++i) {
      EXPECT_NEAR(frameMs, video.frames[i].view.timestampMs - video.frames[i - 1].view.timestampMs, 1.5) << i;
    }
  }

  FrameCollector video{0, kReader};
  FrameCollector audio{2, kReader};
};

TEST_F(MediaSourceTest, H264WithMuLaw) {
  ReadAll(H264Mkv());
  const HostStreamInfoRecord info = StreamInfo(0);
  EXPECT_EQ(VIDEO_CODEC_H264, info.videoCodec);
  EXPECT_EQ(160, info.width);
  EXPECT_EQ(120, info.height);
  EXPECT_EQ(25, info.framerate);
  EXPECT_EQ(AUDIO_CODEC_G711_ULAW, info.audioCodec);
  EXPECT_EQ(8000, info.samplerate);
  EXPECT_EQ(1, info.channels);
  EXPECT_EQ(8, info.bits);
  ASSERT_EQ(50u, video.frames.size());
  ExpectEvenPace(40);
  for (size_t i = 0; i < video.frames.size(); ++i) {
    EXPECT_EQ(i % 25 == 0 ? 1 : 0, video.frames[i].view.keyFrame) << i;
    const std::string types = UnitTypes(video.frames[i].bytes, false);
    EXPECT_EQ(i % 25 == 0 ? "7 8 " : "1 ", types.substr(0, i % 25 == 0 ? 4 : 2)) << types;
  }
  const std::vector<unsigned char> config = StreamConfig(0);
  EXPECT_EQ("7 8 ", UnitTypes(config, false));
  EXPECT_EQ(0, memcmp(config.data(), video.frames[0].bytes.data(), config.size()));
  size_t samples = 0;
  for (const CollectedFrame& frame : audio.frames) samples += frame.bytes.size();
  EXPECT_EQ(16000u, samples);
  EXPECT_NEAR(video.frames[0].view.timestampMs, audio.frames[0].view.timestampMs, 50);
}

TEST_F(MediaSourceTest, H265WithBFramesAndAacFromMp4) {
  ReadAll(
      Clip("h265.mp4", 2, "-c:v libx265 -x265-params log-level=error:bframes=3 -g 25 -pix_fmt yuv420p -c:a aac"));
  EXPECT_EQ(VIDEO_CODEC_H265, StreamInfo(0).videoCodec);
  EXPECT_EQ(AUDIO_CODEC_AAC, StreamInfo(0).audioCodec);
  ASSERT_EQ(50u, video.frames.size());
  EXPECT_TRUE(video.frames[0].view.keyFrame);
  for (const CollectedFrame& frame : video.frames) {
    const std::string types = UnitTypes(frame.bytes, true);
    ASSERT_FALSE(types.empty()) << "length prefixes were left";
    if (frame.view.keyFrame != 0) {
      EXPECT_EQ("32 33 34 ", types.substr(0, 9));
    }
  }
  EXPECT_EQ("32 33 34 ", UnitTypes(StreamConfig(0), true));
  ASSERT_GT(audio.frames.size(), 10u);
  for (const CollectedFrame& frame : audio.frames) {
    const std::vector<unsigned char>& bytes = frame.bytes;
    ASSERT_GT(bytes.size(), 7u);
    EXPECT_EQ(0xff, bytes[0]);
    EXPECT_EQ(0xf1, bytes[1]);
    EXPECT_EQ(11, bytes[2] >> 2 & 15) << "rate index of 8000";
    EXPECT_EQ(bytes.size(), static_cast<size_t>((bytes[3] & 3) << 11 | bytes[4] << 3 | bytes[5] >> 5));
  }
}

// The head that we wrote is one that a decoder takes.
TEST_F(MediaSourceTest, AacCanBeDecoded) {
  ReadAll(Clip("h264.mov", 2, "-c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac -ac 2 -ar 44100"));
  const TempDir directory;
  const std::string path = directory.Path() + "/out.aac";
  std::string stream;
  for (const CollectedFrame& frame : audio.frames) stream.append(frame.bytes.begin(), frame.bytes.end());
  WriteFile(path, stream);
  const std::string command = "ffmpeg -v error -xerror -nostdin -i " + path + " -f s16le - 2>&1 | wc -c";
  FILE* output = popen(command.c_str(), "r");
  long bytes = 0;
  ASSERT_EQ(1, fscanf(output, "%ld", &bytes));
  pclose(output);
  EXPECT_NEAR(2 * 44100 * 4, bytes, 3 * 1024 * 4);
}

TEST_F(MediaSourceTest, Mpeg4WithPcmFromAvi) {
  ReadAll(Clip("mpeg4.avi", 2, "-c:v mpeg4 -g 25 -c:a pcm_s16le"));
  EXPECT_EQ(VIDEO_CODEC_MPEG4, StreamInfo(0).videoCodec);
  EXPECT_EQ(AUDIO_CODEC_PCM, StreamInfo(0).audioCodec);
  EXPECT_EQ(16, StreamInfo(0).bits);
  ExpectEvenPace(40);
  const std::vector<unsigned char> config = StreamConfig(0);
  ASSERT_FALSE(config.empty());
  for (const CollectedFrame& frame : video.frames) {
    if (frame.view.keyFrame == 0) continue;
    ASSERT_GT(frame.bytes.size(), config.size());
    EXPECT_EQ(0, memcmp(config.data(), frame.bytes.data(), config.size()));
    EXPECT_EQ(0xb3, frame.bytes[config.size() + 3]) << "the group of pictures follows the head";
  }
}

TEST_F(MediaSourceTest, Mpeg4WhoseHeadIsInTheContainerOnly) {
  ReadAll(Clip("mpeg4.mkv", 1, "-c:v mpeg4 -g 25 -flags +global_header -an"));
  const std::vector<unsigned char> config = StreamConfig(0);
  ASSERT_FALSE(config.empty());
  EXPECT_EQ(AUDIO_CODEC_NONE, StreamInfo(0).audioCodec);
  EXPECT_EQ(0, memcmp(config.data(), video.frames[0].bytes.data(), config.size()));
}

// Raw video has neither time stamps nor a container; the frame rate makes the pace.
TEST_F(MediaSourceTest, TransportAndElementaryStreams) {
  ReadAll(Clip("h264.ts", 1, "-c:v libx264 -g 25 -bf 2 -pix_fmt yuv420p -an"));
  EXPECT_EQ("9 7 8 ", UnitTypes(video.frames[0].bytes, false).substr(0, 6));
  HostStreamClose(0);
  FrameCollector raw{0, kReader + 1};
  ASSERT_TRUE(ReadToItsEnd(0, Clip("raw.h264", 1, "-c:v libx264 -g 25 -bf 0 -pix_fmt yuv420p -an")));
  ASSERT_TRUE(raw.Register(kAllOfIt));
  ASSERT_EQ(25u, raw.Drain());
  const double span = raw.frames.back().view.timestampMs - raw.frames.front().view.timestampMs;
  EXPECT_NEAR(24 * 40, span, 100);
}

TEST_F(MediaSourceTest, LoopsWithoutASeamAtItsOwnPace) {
  const std::string path = Clip("short.mkv", 0.4, "-c:v libx264 -g 25 -bf 0 -pix_fmt yuv420p -c:a pcm_alaw");
  HostStreamOptions options = {};
  options.loop = 1;
  const unsigned long long start = GetCurrentTimeStamp_u64();
  ASSERT_EQ(0, HostStreamOpenWith(0, path.c_str(), &options));
  ASSERT_TRUE(video.Register(0));
  ASSERT_TRUE(audio.Register(0));
  ASSERT_TRUE(video.WaitFor(26, 20000));
  audio.Drain();
  const unsigned long long end = GetCurrentTimeStamp_u64();
  EXPECT_GE(end - start, 990u) << "25 frame times lie between 26 frames";
  EXPECT_LE(end - start, 20000u);
  EXPECT_EQ(0, MissingFrames(video.frames));
  EXPECT_EQ(0, MissingFrames(audio.frames));
  EXPECT_TRUE(NeverRunsBackwards(audio.frames));
  for (size_t i = 1; i < video.frames.size(); ++i) {
    const double step = video.frames[i].view.timestampMs - video.frames[i - 1].view.timestampMs;
    EXPECT_GE(step, 38) << i;
    EXPECT_LE(step, 200) << i;
  }
  EXPECT_EQ(HOST_STREAM_LIVE, StreamInfo(0).state);
  EXPECT_EQ(AUDIO_CODEC_G711_ALAW, StreamInfo(0).audioCodec);
  // Closing does not wait for the end of anything.
  const unsigned long long closing = GetCurrentTimeStamp_u64();
  EXPECT_EQ(0, HostStreamClose(0));
  EXPECT_LE(GetCurrentTimeStamp_u64() - closing, 5000u);
  EXPECT_EQ(HOST_STREAM_CLOSED, StreamInfo(0).state);
  double lookBack = 0;
  EXPECT_GT(0, GetStreamData(STREAM_REGISTER, 0, 77, &lookBack)) << "the stream went with its source";
}

double FixedClock(void* context) {
  return *static_cast<double*>(context);
}

TEST_F(MediaSourceTest, SubStreamHasNoSoundAndTheClockIsTheCallers) {
  double now = 1.7e12;
  HostStreamOptions options = Unpaced();
  options.wallClockMs = FixedClock;
  options.clockContext = &now;
  ASSERT_EQ(0, HostStreamOpenWith(1, H264Mkv().c_str(), &options));
  EXPECT_EQ(-1, HostStreamOpenWith(1, H264Mkv().c_str(), &options)) << "open already";
  ASSERT_TRUE(AwaitState(1, HOST_STREAM_ENDED));
  FrameCollector sub{1, kReader};
  ASSERT_TRUE(sub.Register(kAllOfIt));
  ASSERT_EQ(50u, sub.Drain());
  EXPECT_EQ(now, sub.frames[0].view.timestampMs);
  EXPECT_FALSE(audio.Register(0));
}

TEST_F(MediaSourceTest, SaysWhatIsWrong) {
  const TempDir directory;
  const std::string text = directory.Path() + "/text.mp4";
  WriteFile(text, "this is not a film\n");
  struct {
    std::string url;
    const char* reason;
  } const cases[] = {
      {directory.Path() + "/none.mkv", "no such file"},
      {text, "to be understood"},
      {Clip("tone.wav", 1, "-vn"), "no video in"},
      {Clip("mjpeg.avi", 1, "-c:v mjpeg -an"), "mjpeg video, which cannot be recorded"},
      {"rtsp://user:secret@127.0.0.1:1/x", "nobody answers at rtsp://127.0.0.1:1/x"},
      {"nonsense://x", "no such kind of source"},
  };
  for (const auto& one : cases) {
    EXPECT_EQ(-1, HostStreamOpen(0, one.url.c_str()));
    const HostStreamInfoRecord info = StreamInfo(0);
    EXPECT_EQ(HOST_STREAM_FAILED, info.state);
    EXPECT_NE(nullptr, strstr(info.error, one.reason)) << info.error;
    EXPECT_EQ(nullptr, strstr(info.error, "secret"));
    EXPECT_FALSE(video.Register(0));
  }
  EXPECT_EQ(-1, HostStreamOpen(2, H264Mkv().c_str()));
  EXPECT_EQ(-1, HostStreamOpen(0, nullptr));
  EXPECT_EQ(-1, HostStreamClose(0));
  // Sound that does not fit is left out, the picture is not.
  ReadAll(Clip("mp3.mkv", 1, "-c:v libx264 -bf 0 -pix_fmt yuv420p -c:a mp2"));
  EXPECT_NE(nullptr, strstr(StreamInfo(0).error, "mp2 sound is left out"));
  EXPECT_EQ(AUDIO_CODEC_NONE, StreamInfo(0).audioCodec);
  HostStreamClose(0);
  ASSERT_EQ(0, HostStreamOpen(0, Clip("big.mov", 1, "-c:v libx264 -pix_fmt yuv420p -c:a pcm_s16be").c_str()));
  EXPECT_NE(nullptr, strstr(StreamInfo(0).error, "pcm_s16be sound is left out")) << StreamInfo(0).error;
}

// A camera that was set anew: its time begins again and its pictures need other parameter sets.
TEST_F(MediaSourceTest, JumpInTimeAndNewParameterSets) {
  const TempDir directory;
  const std::string path = directory.Path() + "/both.ts";
  const std::string one = Clip("one.ts", 1, "-c:v libx264 -profile:v baseline -g 25 -pix_fmt yuv420p -an");
  const std::string two = Clip("two.ts", 1, "-c:v libx264 -profile:v main -bf 0 -g 25 -pix_fmt yuv420p -an");
  WriteFile(path, ReadFile(one) + ReadFile(two));
  ASSERT_TRUE(ReadToItsEnd(0, path));
  ASSERT_TRUE(video.Register(kAllOfIt));
  video.Drain();
  // The demultiplexer calls the packet at the seam corrupt: it goes, and what follows it up to the key frame.
  ASSERT_GE(video.frames.size(), 47u);
  EXPECT_TRUE(NeverRunsBackwards(video.frames));
  EXPECT_GT(MissingFrames(video.frames), 0);
  for (size_t i = 1; i < video.frames.size(); ++i) {
    const std::int64_t missing = MissingFrames({video.frames[i - 1], video.frames[i]});
    EXPECT_TRUE(missing == 0 || video.frames[i].view.keyFrame != 0) << i;
    EXPECT_LT(video.frames[i].view.timestampMs - video.frames[i - 1].view.timestampMs, 500) << i;
  }
  const std::vector<unsigned char> config = StreamConfig(0);
  ASSERT_GT(config.size(), 5u);
  EXPECT_EQ(77, config[5]) << "the main profile of the second half";
}

// Bytes overwritten and ends cut off: whatever comes of it, no crash, and the numbers never lie.
TEST_F(MediaSourceTest, DamagedFiles) {
  const TempDir directory;
  const struct {
    const char* name;
    const char* options;
  } clips[] = {
      {"whole.ts", "-c:v libx264 -g 10 -pix_fmt yuv420p -c:a aac"},
      {"whole.mkv", "-c:v libx264 -g 10 -pix_fmt yuv420p -c:a pcm_mulaw"},
      {"whole.mp4",
       "-c:v libx265 -x265-params log-level=error -g 10 -pix_fmt yuv420p -c:a aac -movflags +faststart"},
      {"whole.avi", "-c:v mpeg4 -g 10 -c:a pcm_s16le"},
  };
  for (const auto& clip : clips) {
    const std::string bytes = ReadFile(Clip(clip.name, 2, clip.options));
    for (unsigned round = 0; round < 8; ++round) {
      std::string damaged = bytes.substr(0, round < 2 ? bytes.size() * (round + 1) / 3 : bytes.size());
      unsigned random = round * 7919 + 1;
      for (int i = 0; i < 40 && round > 0; ++i) {
        random = random * 1664525u + 1013904223u;
        damaged[random % damaged.size()] = static_cast<char>(random >> 24);
      }
      const std::string path = directory.Path() + "/" + std::to_string(round) + clip.name;
      WriteFile(path, damaged);
      const HostStreamOptions options = Unpaced();
      if (HostStreamOpenWith(0, path.c_str(), &options) != 0) continue;
      FrameCollector reader{0, kReader + 2};
      for (int i = 0; i < 1000 && StreamInfo(0).state == HOST_STREAM_LIVE; ++i) usleep(1000);
      if (reader.Register(kAllOfIt)) reader.Drain();
      EXPECT_TRUE(NeverRunsBackwards(reader.frames));
      for (size_t i = 1; i < reader.frames.size(); ++i) {
        if (MissingFrames({reader.frames[i - 1], reader.frames[i]}) > 0) {
          EXPECT_TRUE(reader.frames[i].view.keyFrame) << path;
        }
      }
      HostStreamClose(0);
    }
  }
}

}  // namespace
}  // namespace record
