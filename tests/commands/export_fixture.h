#pragma once
// A data directory with its database and the roots set as start-up sets
// them, a video with a clip job and clips, and the export and download
// commands on a router.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/app_fixture.h"
#include "library_fixture.h"
#include "router/router.h"
#include "router/state.h"
#include "router/task_pool.h"
#include "commands/job.h"
#include "config/artifacts.h"
#include "config/assets.h"
#include "config/cancel.h"
#include "json/record.h"
#include "store/video.h"
#include "support/recording_sink.h"
#include "support/testkit.h"

namespace vorlane::commands::testing {

namespace fs = std::filesystem;

inline constexpr std::string_view kJobConfig =
    R"({"range":[0,60],"detection":{"genre":"talk","clip_length":[15,60],"prompt":""},)"
    R"("captions":{},"layout":{"ratio":"9:16","mode":"Static","quality":"hd"},"editing_style":{"enabled":false}})";

class ClipFixture : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        domain::CreateJobInput input{
            .source = {domain::VideoSourceFile{.path = (data_.data_dir() / "in.mp4").string(),
                                               .file_name = "Interview",
                                               .duration_secs = 600}},
            .pipeline_config = *json::read_text<domain::PipelineConfig>(kJobConfig)};
        auto job = job::create_job(*state_.db, input);
        ASSERT_TRUE(job) << job.error().technical_text();
        job_id_ = job->id;
        video_id_ = job->video_id;
    }
    void TearDown() override {
        LibraryFixture::TearDown();
        // No case may leave the slot or its cancel flag behind.
        if (auto held = config::cancel::active()) config::cancel::end(*held);
        ASSERT_TRUE(config::cancel::try_begin("reset"));
        config::cancel::end("reset");
    }

    std::string text(std::string_view sql, const db::Params& params = {}) {
        db::Conn conn = state_.db->lock();
        auto r = conn.query_row(sql, params, [](const db::Row& row) { return row.get<std::string>(0); });
        EXPECT_TRUE(r) << sql;
        return r ? *r : std::string();
    }

    // A clip of the job; `output` is its rendered file, when it has one.
    std::string add_clip(std::string_view id, std::string_view title,
                         const std::optional<fs::path>& output = std::nullopt) {
        exec("INSERT INTO clip (id, video_id, job_id, title, description, score, output_path) "
             "VALUES (?1, ?2, ?3, ?4, 'd', 0.5, ?5)",
             {std::string(id), video_id_, job_id_, std::string(title),
              output ? db::Value(output->string()) : db::Value(nullptr)});
        return std::string(id);
    }

    void set_preview(const fs::path& file) {
        auto set = store::video::set_local_path(*state_.db, video_id_, file.string());
        ASSERT_TRUE(set) << set.error().technical_text();
    }

    std::string job_id_;
    std::string video_id_;
};

}  // namespace vorlane::commands::testing
