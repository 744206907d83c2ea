// What a link download leaves behind, through the real executable in serve
// mode as the page calls it, with a stand-in yt-dlp that writes the partial
// files the real one writes (the download's ".part", a fragment, its resume
// notes, a merge's temporary output) and then waits: a cancel of the job
// leaves none of them, and a start after a kill removes those the killed
// instance left in the proxies and masters folders, and nothing else.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/source_prep/source_prep.h"
#include "served.h"
#include "support/testkit.h"

namespace vorlane::app::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class LinkDownload : public ::testing::Test {
protected:
    // Installs the stand-in yt-dlp: it writes the partial files of its
    // output template, says so in `started_`, and waits to be ended.
    void install_ytdlp(const Served& served) {
        const fs::path bin = served.data_dir() / "assets" / "bin";
        fs::create_directories(bin);
        started_ = tmp_.path() / "ytdlp-started";
        std::ofstream(bin / "yt-dlp") << "#!/bin/sh\n"
                                         "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=\"$2\"; shift; done\n"
                                         "f=$(printf '%s' \"$out\" | sed 's/%(ext)s/mp4/')\n"
                                         "s=${f%.mp4}\n"
                                         "echo part > \"$s.f137.mp4.part\"\n"
                                         "echo frag > \"$s.f137.mp4.part-Frag3\"\n"
                                         "echo notes > \"$s.f137.mp4.ytdl\"\n"
                                         "echo merged > \"$s.temp.mp4\"\n"
                                         "touch '" << started_.string() << "'\n"
                                         "exec sleep 600\n";
        fs::permissions(bin / "yt-dlp", fs::perms::owner_all);
    }

    // A clip job on a link, started; its id.
    static std::string start_link_job(const Served& served) {
        const json job = served.ok("create_job", {{"input",
                                                   {{"source", link_source("https://video.test/watch?v=1")},
                                                    {"pipeline_config", small_job_settings()}}}});
        served.ok("start_pipeline", {{"jobId", job["id"]}});
        return job["id"];
    }

    // Waits until the stand-in has written its files.
    bool download_started() const {
        return vorlane::test::eventually([&] { return fs::exists(started_); }, kHangGuard, 20ms);
    }

    // The files of a folder that are partial downloads.
    static std::vector<std::string> partial_in(const fs::path& folder) {
        std::vector<std::string> out;
        for (const std::string& name : vorlane::test::names_in(folder)) {
            const std::string stem = name.substr(0, name.find('.'));
            if (pipeline::source_prep::is_partial_download(name, stem)) out.push_back(name);
        }
        return out;
    }

    vorlane::test::TempDir tmp_;
    fs::path started_;
};

TEST_F(LinkDownload, ACancelLeavesNoPartialFile) {
    const fs::path root = tmp_.path();
    Served served(root);
    install_ytdlp(served);
    const std::string job_id = start_link_job(served);
    ASSERT_TRUE(download_started());
    const fs::path proxies = served.data_dir() / "cache" / "proxies";
    ASSERT_EQ(partial_in(proxies).size(), 4u) << testing::PrintToString(vorlane::test::names_in(proxies));

    served.ok("cancel_pipeline", {{"jobId", job_id}});
    json job;
    ASSERT_TRUE(vorlane::test::eventually(
        [&] {
            job = served.ok("get_job", {{"jobId", job_id}});
            return job["status"] != "queued" && job["status"] != "running";
        },
        kHangGuard, 50ms))
        << job.dump();
    EXPECT_EQ(partial_in(proxies), std::vector<std::string>{}) << job.dump();
    EXPECT_EQ(served.stop(), 0);
}

TEST_F(LinkDownload, AStartAfterAKillRemovesThePartialFilesOnly) {
    const fs::path root = tmp_.path();
    std::optional<Served> served(std::in_place, root);
    install_ytdlp(*served);
    start_link_job(*served);
    ASSERT_TRUE(download_started());
    served->kill();

    const fs::path data = root / "data" / "com.bexal.vorlane";
    const fs::path proxies = data / "cache" / "proxies";
    const fs::path masters = data / "cache" / "masters";
    ASSERT_EQ(partial_in(proxies).size(), 4u) << testing::PrintToString(vorlane::test::names_in(proxies));
    // What a master download left when the instance was killed, and files
    // that are not partial downloads of ours, which stay.
    const std::string id = "0b9a3c1e-6f2d-4e8a-9c47-5d1f2e3a4b6c";
    fs::create_directories(masters);
    for (const std::string& name : {id + ".full.mp4.part", id + ".mp4.ytdl", id + ".mp4", std::string("notes.part")})
        std::ofstream(masters / name) << "x";
    std::ofstream(proxies / (id + ".mp4")) << "x";
    std::ofstream(root / "outside" / (id + ".mp4.part")) << "x";
    ASSERT_EQ(partial_in(masters).size(), 2u);

    served.emplace(root);
    EXPECT_EQ(partial_in(proxies), std::vector<std::string>{});
    EXPECT_EQ(partial_in(masters), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(masters / (id + ".mp4")));
    EXPECT_TRUE(fs::exists(masters / "notes.part"));
    EXPECT_TRUE(fs::exists(proxies / (id + ".mp4")));
    EXPECT_TRUE(fs::exists(root / "outside" / (id + ".mp4.part")));
    EXPECT_EQ(served->stop(), 0);
}

}  // namespace
}  // namespace vorlane::app::test
