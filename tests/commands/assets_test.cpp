// The on-demand asset download against a loopback asset host and a file://
// folder: resuming, restarting, waits between transient failures (through a
// recording waiter, nothing sleeps), refusals, digest checks, permissions,
// and the command's one thread with its closing event.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "clients/assets/assets.h"
#include "clients/assets/download.h"
#include "commands/assets.h"
#include "commands/library_fixture.h"
#include "config/assets.h"

namespace vorlane::commands {
namespace {

namespace fs = std::filesystem;

namespace client = clients::assets;
namespace dl = clients::assets::download;
using config::assets::RequiredAsset;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Evaluates the expression once and keeps the result, so that a failure can print its error text.
// The do/while makes it a single statement. ASSERT_TRUE leaves the enclosing function with a plain
// return, so this fits functions and lambdas that return void.
#define ASSERT_OK(expr)                                                  \
    do {                                                                 \
        auto result_ = (expr);                                           \
        ASSERT_TRUE(result_) << result_.error().technical_text();        \
    } while (0)

// The same seed gives the same bytes in each run, so digests and failures can be reproduced.
// Different seeds give contents of equal length that differ.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(gen() & 0xff);
    return out;
}

// Hashes through a file, because sha256_file takes a path. The process id keeps test programs that
// run side by side apart. Within one process the name is shared, so two threads must not call this
// at the same time.
std::string digest_of(const std::string& content) {
    const fs::path tmp = fs::temp_directory_path() / ("vorlane-digest-" + std::to_string(::getpid()));
    testing::write_file(tmp, content);
    auto d = dl::sha256_file(tmp);
    fs::remove(tmp);
    return d.value();
}

// Binary mode keeps the bytes as they are. A missing file reads as an empty string, so a
// comparison with the expected content fails and nothing is thrown.
std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A fake asset host: each GET of a path is answered by the handler for that
// path; every Range header it saw is kept.
class AssetHost {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&, int call)>;

    // The call number handed to the handler starts at 1 and counts requests over all paths of this
    // host, not per path. A handler that depends on it has to belong to the file that is fetched
    // first.
    void on(const std::string& path, Handler handler) {
        server_.server().Get("/" + path, [this, handler](const httplib::Request& req, httplib::Response& res) {
            int call = 0;
            {
                // Held just for the bookkeeping. The handler runs after it is released, so an
                // answer that blocks on purpose does not hold up other requests or a call to
                // ranges().
                std::lock_guard lock(mutex_);
                // A request without a Range header is kept as an empty string, so the list has one
                // entry for each request.
                ranges_.push_back(req.has_header("Range") ? req.get_header_value("Range") : "");
                call = static_cast<int>(ranges_.size());
            }
            // The answers below are written whole, as a host with its own
            // range handling would send them: the server must not cut them again.
            const_cast<httplib::Request&>(req).ranges.clear();
            handler(req, res, call);
        });
    }
    void start() { server_.start(); }
    std::string base() const { return server_.base_url(); }
    // Returns a copy made under the lock, since a server thread may still be adding entries.
    std::vector<std::string> ranges() {
        std::lock_guard lock(mutex_);
        return ranges_;
    }

private:
    test::LoopbackServer server_;
    std::mutex mutex_;
    std::vector<std::string> ranges_;
};

// Serves `content` whole (200), or from the asked byte (206).
void serve(const std::string& content, const httplib::Request& req, httplib::Response& res) {
    if (req.has_header("Range")) {
        const std::string r = req.get_header_value("Range");  // "bytes=N-"
        // Skips the six characters of "bytes=", and the parse stops at the dash: "bytes=120000-"
        // gives 120000.
        const std::size_t from = std::stoull(r.substr(6));
        res.status = 206;
        // The last position in Content-Range is inclusive, hence the minus one: 300000 bytes
        // resumed at 120000 read "bytes 120000-299999/300000".
        res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(content.size() - 1) +
                                             "/" + std::to_string(content.size()));
        // substr throws when the start lies past the end, so the range asked for must not exceed
        // the content.
        res.body = content.substr(from);
        res.set_header("Content-Type", "application/octet-stream");
        return;
    }
    res.status = 200;
    res.body = content;
    res.set_header("Content-Type", "application/octet-stream");
}

// Sends the first `sent` bytes of a body announced as `content`, then breaks
// the connection.
void serve_cut(const std::string& content, std::size_t sent, httplib::Response& res) {
    res.status = 200;
    // The full size is announced as the body length, so the client can tell that a shorter body
    // was cut off.
    res.set_content_provider(content.size(), "application/octet-stream",
                             [content, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // The first call, at offset 0, delivers the bytes. The next one
                                 // comes with the offset at the cut, and false makes the server
                                 // drop the connection.
                                 if (offset >= sent) return false;
                                 sink.write(content.data() + offset, sent - offset);
                                 return true;
                             });
}

// Sets up one fake host and a waiter that writes down how long each pause would have been. Tests
// either fetch a single file through fetch(), or run whole lists through download_all and
// start_download with the same options.
class AssetDownload : public testing::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        // Returning true tells the download to go on with its next try. The time is cut to whole
        // seconds, so 1500ms would be noted as 1.
        options_.wait = [this](std::chrono::milliseconds total, const dl::StopCheck&) {
            // start_download runs its work on a thread of its own, so the list of waits is shared
            // between threads.
            std::lock_guard lock(mutex_);
            waits_.push_back(std::chrono::duration_cast<std::chrono::seconds>(total).count());
            return true;
        };
    }

    // Builds an entry with the real size and digest of the content. The group is part of the path
    // asked of the host but not of the place in the tree: "models/a.bin" is fetched as
    // "common/models/a.bin".
    RequiredAsset required(const std::string& dest, const std::string& content, std::string group = "common") {
        return RequiredAsset{dest, {group + "/" + dest, content.size(), digest_of(content)}};
    }

    Result<void> fetch(const std::string& base, const RequiredAsset& asset, bool executable = false) {
        const client::DirectUrls urls(base);
        const dl::ProgressContext progress{app_.handle(), asset.dest.string(), 0, 1, 0, asset.file.size};
        // Goes straight to the download of one file, without the checks for present, hidden or
        // missing entries that a whole list goes through. The stop check never asks to stop.
        return dl::download_one(urls,
                                {.manifest_path = asset.file.path,
                                 .dest = assets() / asset.dest,
                                 .size = asset.file.size,
                                 .sha256 = asset.file.sha256,
                                 .executable = executable},
                                [] { return false; }, progress, options_);
    }

    std::vector<long> waits() {
        std::lock_guard lock(mutex_);
        return waits_;
    }

    dl::Options options_;
    std::mutex mutex_;
    std::vector<long> waits_;
    AssetHost host_;
};

// A namespace constant, so the handlers can use it without capturing it. 300000 bytes leave room
// for cuts and partial files of various lengths.
const std::string kContent = random_bytes(300'000, 1);

TEST_F(AssetDownload, APartialFileResumesWhereItStoppedWhenTheHostAnswers206) {
    const auto asset = required("models/a.bin", kContent);
    // The partial file lies beside the target with ".part" added. Its length decides the range:
    // 120000 bytes on disk ask for "bytes=120000-".
    testing::write_file(assets() / "models/a.bin.part", kContent.substr(0, 120'000));
    host_.on(asset.file.path, [](const auto& req, auto& res, int) { serve(kContent, req, res); });
    host_.start();

    ASSERT_OK(fetch(host_.base(), asset));
    EXPECT_EQ(read_all(assets() / "models/a.bin"), kContent);
    // The partial becomes the finished file and must not stay behind, or a later download would
    // try to resume from it.
    EXPECT_FALSE(fs::exists(assets() / "models/a.bin.part"));
    EXPECT_THAT(host_.ranges(), ElementsAre("bytes=120000-"));
}

TEST_F(AssetDownload, AHostThatIgnoresTheRangeOrResumesElsewhereRestartsTheFile) {
    const auto asset = required("models/a.bin", kContent);
    // 200 to a range request: the body is the whole file.
    testing::write_file(assets() / "models/a.bin.part", std::string(50'000, 'x'));
    // The partial holds 50000 wrong bytes, so the test passes only if they are thrown away and the
    // body is written from the start.
    host_.on(asset.file.path, [](const auto&, auto& res, int) {
        res.status = 200;
        res.body = kContent;
    });
    // 206 starting past the partial length: appending would corrupt.
    const auto other = required("models/b.bin", kContent);
    testing::write_file(assets() / "models/b.bin.part", kContent.substr(0, 1000));
    host_.on(other.file.path, [](const auto& req, auto& res, int call) {
        if (req.has_header("Range")) {
            res.status = 206;
            // Asked for byte 1000, the host answers from 2000. Appending that would leave out
            // bytes 1000 to 1999.
            res.set_header("Content-Range", "bytes 2000-299999/300000");
            res.body = kContent.substr(2000);
            return;
        }
        (void)call;
        // Reached once the client has dropped the partial and asks again without a range.
        serve(kContent, req, res);
    });
    // A partial as large as the file is dropped before asking.
    const auto full = required("models/c.bin", kContent);
    // Four bytes longer than the file, so there is nothing left to resume.
    testing::write_file(assets() / "models/c.bin.part", kContent + "more");
    host_.on(full.file.path, [](const auto& req, auto& res, int) { serve(kContent, req, res); });
    host_.start();

    ASSERT_OK(fetch(host_.base(), asset));
    ASSERT_OK(fetch(host_.base(), other));
    ASSERT_OK(fetch(host_.base(), full));
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) EXPECT_EQ(read_all(assets() / "models" / name), kContent) << name;
    // The first file needs one request, as the 200 is taken as a fresh start. The second asks with
    // a range and then without. The third never sends a range.
    EXPECT_THAT(host_.ranges(), ElementsAre("bytes=50000-", "bytes=1000-", "", ""));
    EXPECT_THAT(waits(), ElementsAre(1));  // the wrong resume counted as one failure
}

TEST_F(AssetDownload, FailuresWithoutProgressWaitLongerUntilTheFifthEndsIt) {
    const auto asset = required("models/a.bin", kContent);
    // 503 counts as a passing fault, so it is tried again, unlike the 404 of a later test.
    host_.on(asset.file.path, [](const auto&, auto& res, int) { res.status = 503; });
    host_.start();

    auto r = fetch(host_.base(), asset);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::AssetDownload);
    EXPECT_THAT(r.error().technical_text(),
                HasSubstr("a.bin: the server answered 503. Check your connection and retry — the download continues "
                          "where it stopped."));
    // Five requests have four waits between them, each twice the one before. After the fifth
    // failure the error is returned without another wait.
    EXPECT_THAT(waits(), ElementsAre(1, 2, 4, 8));
    EXPECT_EQ(host_.ranges().size(), 5u);
}

TEST_F(AssetDownload, BytesThatArriveResetTheFailureCount) {
    const auto asset = required("models/a.bin", kContent);
    // Two refusals for now, then 100000 bytes before the line breaks, then a normal answer that
    // honours the range.
    host_.on(asset.file.path, [](const auto& req, auto& res, int call) {
        if (call <= 2) {
            res.status = 429;
        } else if (call == 3) {
            serve_cut(kContent, 100'000, res);  // some bytes, then the line breaks
        } else {
            serve(kContent, req, res);
        }
    });
    host_.start();

    ASSERT_OK(fetch(host_.base(), asset));
    EXPECT_EQ(read_all(assets() / "models/a.bin"), kContent);
    // The third wait is 1 and not 4: the bytes that came in on the third call started the count
    // again.
    EXPECT_THAT(waits(), ElementsAre(1, 2, 1));
    // The bytes received before the break were kept in the partial file, so the last request
    // starts right after them.
    EXPECT_EQ(host_.ranges().back(), "bytes=100000-");
}

TEST_F(AssetDownload, AStalledBodyIsRetriedFromWhereItStopped) {
    // The first answer stalls for good (until the download is over); the
    // others never stall anywhere near the read timeout.
    options_.read_timeout = 3s;
    // Lets the stalled answer go once the fetch has returned, so the server thread does not sit
    // out its whole wait.
    std::atomic<bool> over{false};
    const auto asset = required("models/a.bin", kContent);
    host_.on(asset.file.path, [&over](const auto& req, auto& res, int call) {
        if (call > 1) return serve(kContent, req, res);
        res.status = 200;
        res.set_content_provider(kContent.size(), "application/octet-stream",
                                 [&over](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // The first call sends 70000 bytes at offset 0. The second
                                     // has a larger offset and stalls, so the client has to give
                                     // up by its read timeout.
                                     if (offset > 0) {
                                         (void)test::eventually([&] { return over.load(); });
                                         return false;
                                     }
                                     sink.write(kContent.data(), 70'000);
                                     return true;
                                 });
    });
    host_.start();

    const auto fetched = fetch(host_.base(), asset);
    // Set before the assertion, so that a failed fetch releases the server thread too.
    over = true;
    ASSERT_OK(fetched);
    EXPECT_EQ(read_all(assets() / "models/a.bin"), kContent);
    EXPECT_THAT(host_.ranges(), ElementsAre("", "bytes=70000-"));
    // A stall is handled like a broken line: the bytes already written are kept and one short wait
    // comes before the next try.
    EXPECT_THAT(waits(), ElementsAre(1));
}

TEST_F(AssetDownload, ARefusalEndsAtOnce) {
    const auto asset = required("models/a.bin", kContent);
    host_.start();  // nothing registered: 404
    auto r = fetch(host_.base(), asset);
    ASSERT_FALSE(r);
    // The refusal names the file and the status and says nothing of retrying, as a missing file
    // will not appear by asking again.
    EXPECT_EQ(r.error().technical_text(), "asset download error: a.bin: the server refused the download (404)");
    EXPECT_TRUE(waits().empty());
}

TEST_F(AssetDownload, OneBadDigestIsFetchedAgainAndASecondIsAnIntegrityError) {
    std::string damaged = kContent;
    // Flips bits in one byte, so the size still matches and the digest alone can show the damage.
    damaged[7] ^= 0x55;
    const auto once = required("models/a.bin", kContent);
    host_.on(once.file.path, [&](const auto&, auto& res, int call) {
        res.status = 200;
        // The host counts calls over all paths. This works because a.bin is fetched first, so call
        // 1 is its first request.
        res.body = call == 1 ? damaged : kContent;
    });
    const auto twice = required("models/b.bin", kContent);
    host_.on(twice.file.path, [&](const auto&, auto& res, int) {
        res.status = 200;
        res.body = damaged;
    });
    host_.start();

    ASSERT_OK(fetch(host_.base(), once));
    EXPECT_EQ(read_all(assets() / "models/a.bin"), kContent);

    auto r = fetch(host_.base(), twice);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::AssetIntegrity);
    // The message gives both digests, the one computed from the damaged bytes and the one from the
    // manifest.
    EXPECT_EQ(r.error().technical_text(), "asset integrity check failed: b.bin: sha256 " + digest_of(damaged) +
                                              " != expected " + twice.file.sha256);
    // Content that failed its check must not end up under the final name, where it could be taken
    // for the real file.
    EXPECT_FALSE(fs::exists(assets() / "models/b.bin"));
    // A bad digest is no connection fault, so the second try follows at once and does not add to
    // the waits.
    EXPECT_TRUE(waits().empty());
}

TEST_F(AssetDownload, ToolsBecomeExecutableAndVerifiedOthersKeepTheirBits) {
    auto tool = required("bin/tool", kContent);
    // The digest in upper case must still match: hex digits are compared without regard to case.
    for (char& c : tool.file.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto model = required("models/a.bin", kContent);
    host_.on(tool.file.path, [](const auto& req, auto& res, int) { serve(kContent, req, res); });
    host_.on(model.file.path, [](const auto& req, auto& res, int) { serve(kContent, req, res); });
    host_.start();

    ASSERT_OK(fetch(host_.base(), tool, true));
    ASSERT_OK(fetch(host_.base(), model));
    // The mask leaves out the file type, and the comparison wants exactly 0755, not just an
    // execute bit.
    EXPECT_EQ(fs::status(assets() / "bin/tool").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_NE(fs::status(assets() / "models/a.bin").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_TRUE(client::is_present(assets(), tool));
    // The check done during the download is remembered for this path and digest. The cases below
    // show that size alone does not make a tool present.
    EXPECT_TRUE(config::assets::is_verified(assets() / "bin/tool", tool.file.sha256));

    // A tool of the right size that nobody verified is not taken.
    testing::write_file(assets() / "bin/other", kContent);
    EXPECT_FALSE(client::is_present(assets(), required("bin/other", kContent)));
    // Nor one changed after its check.
    testing::write_file(assets() / "bin/tool", random_bytes(kContent.size(), 9));
    EXPECT_FALSE(client::is_present(assets(), tool));
}

TEST_F(AssetDownload, AFileFolderInstallsTheSameTree) {
    const fs::path folder = dir() / "asset-copy";
    // The third entry belongs to another group, so its source lies under "linux-x86_64" while its
    // place in the tree is "images/c.jpg", with no group folder.
    const std::vector<RequiredAsset> list = {required("models/a.bin", kContent),
                                             required("fonts/b.ttf", "font bytes"),
                                             required("images/c.jpg", "image", "linux-x86_64")};
    testing::write_file(folder / "common/models/a.bin", kContent);
    testing::write_file(folder / "common/fonts/b.ttf", "font bytes");
    testing::write_file(folder / "linux-x86_64/images/c.jpg", "image");
    // Left over from an earlier try. A copy from a folder has to cope with it and still produce
    // the whole file.
    testing::write_file(assets() / "models/a.bin.part", kContent.substr(0, 5000));

    const client::DirectUrls urls("file://" + folder.string());
    ASSERT_OK(client::download_all(assets(), list, urls, {}, app_.handle(), [] { return false; }, options_));
    EXPECT_EQ(read_all(assets() / "models/a.bin"), kContent);
    EXPECT_EQ(read_all(assets() / "fonts/b.ttf"), "font bytes");
    EXPECT_EQ(read_all(assets() / "images/c.jpg"), "image");
    EXPECT_TRUE(client::status(assets(), list, {}).ready);

    // Needed files missing from the folder end the run counted, naming the
    // folder; an optional one missing (a sound) ends nothing.
    const std::vector<RequiredAsset> missing = {required("sfx/d.wav", "sound"), required("models/e.bin", "e"),
                                                required("models/f.bin", "f")};
    auto r = client::download_all(assets(), missing, urls, {}, app_.handle(), [] { return false; }, options_);
    ASSERT_FALSE(r);
    // Three files are missing but the count is 2, because the sound is optional. Folder and tree
    // are both named, so the reader knows where files were looked for and where they belong.
    EXPECT_EQ(r.error().technical_text(), "asset download error: not in the asset folder " + folder.string() +
                                              "; needed files to place: 2; assets tree at " + assets().string());
    // Marks an error that placing files can cure, as opposed to one where trying the host again
    // may help.
    EXPECT_TRUE(client::needs_placed_files(r.error()));
    // A span over the first entry alone, the sound: a run that lacks just an optional file ends
    // without an error.
    ASSERT_OK(client::download_all(assets(), {missing.data(), 1}, urls, {}, app_.handle(), [] { return false; }, options_));
    // The status still covers the two models, so the success of the run above does not mean that
    // the tree is ready.
    EXPECT_FALSE(client::status(assets(), missing, {}).ready);

    // The path is percent-decoded, so %20 becomes a space. An empty host and "localhost" both mean
    // this machine; another host or scheme gives no path.
    EXPECT_EQ(client::file_url_path("file:///srv/a%20b/c"), "/srv/a b/c");
    EXPECT_EQ(client::file_url_path("file://localhost/x"), "/x");
    EXPECT_EQ(client::file_url_path("file://other/x"), std::nullopt);
    EXPECT_EQ(client::file_url_path("https://host/x"), std::nullopt);
}

// An entry written without a host to measure: size 0, an all-zero digest.
RequiredAsset unpinned(const std::string& dest) {
    return RequiredAsset{dest, {"common/" + dest, 0, std::string(64, '0')}};
}

TEST_F(AssetDownload, AnUnpinnedFileIsTakenOnlyFromTheTreeOrAFileFolder) {
    const std::vector<RequiredAsset> list = {unpinned("models/a.onnx"), unpinned("fonts/b.ttf")};
    EXPECT_FALSE(config::assets::pinned(list[0].file));
    EXPECT_TRUE(config::assets::pinned(required("models/c.onnx", "").file));  // an empty file, pinned

    // Never from a network host: nothing is asked of it and nothing lands.
    host_.on(list[0].file.path, [](const auto& req, auto& res, int) { serve(kContent, req, res); });
    host_.on(list[1].file.path, [](const auto& req, auto& res, int) { serve("font", req, res); });
    host_.start();
    auto from_host = client::download_all(assets(), list, client::DirectUrls(host_.base()), {}, app_.handle(),
                                          [] { return false; }, options_);
    ASSERT_FALSE(from_host);
    // Both entries were left out, yet one is counted: the model is needed and the font is not.
    EXPECT_THAT(from_host.error().technical_text(),
                HasSubstr(std::string(client::kNoDigestFromHost) + "; needed files to place: 1;"));
    // The host has answers ready for both paths, so an empty list proves that the download never
    // asked, and not merely that it was refused.
    EXPECT_TRUE(host_.ranges().empty());
    EXPECT_FALSE(fs::exists(assets() / "models/a.onnx"));

    // The built-in placeholder host is named as what is missing.
    auto placeholder = client::download_all(assets(), list, client::DirectUrls(std::string(client::kDefaultBaseUrl)),
                                            {}, app_.handle(), [] { return false; }, options_);
    ASSERT_FALSE(placeholder);
    EXPECT_THAT(placeholder.error().technical_text(), HasSubstr(client::kNoAssetHost));
    EXPECT_THAT(placeholder.error().technical_text(), HasSubstr("assets tree at " + assets().string()));

    // One placed in the tree by the user, one in a file:// folder: both are
    // taken, and their digests recorded beside the tree. A file the folder
    // lacks (listed first) holds up neither; the run ends counting it.
    const fs::path folder = dir() / "own-assets";
    testing::write_file(folder / "common/models/a.onnx", kContent);
    testing::write_file(assets() / "fonts/b.ttf", "font bytes");
    const client::DirectUrls urls("file://" + folder.string());
    // The missing entry comes first on purpose. If the run stopped at its first failure, the two
    // after it would stay pending.
    std::vector<RequiredAsset> with_missing = {unpinned("models/c.onnx")};
    with_missing.insert(with_missing.end(), list.begin(), list.end());
    auto partial = client::download_all(assets(), with_missing, urls, {}, app_.handle(), [] { return false; }, options_);
    ASSERT_FALSE(partial);
    EXPECT_THAT(partial.error().technical_text(),
                HasSubstr("not in the asset folder " + folder.string() + "; needed files to place: 1;"));
    const client::AssetsStatus left = client::status(assets(), with_missing, {});
    // The run as a whole failed, but the other two files landed and count as present.
    EXPECT_EQ(left.pending_count, 1u);
    EXPECT_EQ(left.missing, (std::vector<client::MissingFile>{{.file = "models/c.onnx",
                                                                .path = (assets() / "models/c.onnx").string(),
                                                                .needed = true,
                                                                .placed = false}}));
    // The same two files without the missing entry: now the run ends well, with both already in
    // place.
    ASSERT_OK(client::download_all(assets(), list, urls, {}, app_.handle(), [] { return false; }, options_));
    EXPECT_EQ(read_all(assets() / "models/a.onnx"), kContent);
    const auto record = config::assets::read_install_record(assets());
    ASSERT_TRUE(record);
    ASSERT_EQ(record->size(), 2u);
    // The manifest has no digest for this entry, so the record holds the one computed from the
    // file that was accepted. Entries are keyed by the path within the tree.
    EXPECT_EQ(record->at("models/a.onnx").sha256, digest_of(kContent));
    EXPECT_EQ(record->at("models/a.onnx").size, kContent.size());
    EXPECT_EQ(record->at("fonts/b.ttf").sha256, digest_of("font bytes"));
    // The record lies next to the tree, not inside it.
    EXPECT_EQ(config::assets::install_record_path(assets()).parent_path(), assets().parent_path());
    // The manifest gives these entries a size of 0, so the totals must come from the files
    // themselves: 300000 bytes for the model and 10 for "font bytes".
    EXPECT_EQ(client::status(assets(), list, {}),
              (client::AssetsStatus{.ready = true,
                                    .total_bytes = kContent.size() + 10,
                                    .present_bytes = kContent.size() + 10,
                                    .pending_count = 0,
                                    .total_count = 2}));
}

TEST_F(AssetDownload, AnAcceptedUnpinnedFileThatChangesIsRefused) {
    const std::vector<RequiredAsset> list = {unpinned("models/a.onnx")};
    const fs::path folder = dir() / "own-assets";
    testing::write_file(folder / "common/models/a.onnx", kContent);
    const client::DirectUrls urls("file://" + folder.string());
    // Repeats the same run after each change to the tree or the folder, so the outcomes differ by
    // the files and the record alone.
    auto download = [&] {
        return client::download_all(assets(), list, urls, {}, app_.handle(), [] { return false; }, options_);
    };
    // The first run accepts the file and records its digest. Each later step is judged against
    // that record.
    ASSERT_OK(download());
    // Another size: a rewrite within one tick of the file clock keeps the
    // modification time, and the status looks at size and time only.
    const std::string other = random_bytes(kContent.size() + 1, 7);

    // Changed in the tree: no longer present; the folder's copy still has the
    // recorded digest and replaces it.
    testing::write_file(assets() / "models/a.onnx", other);
    EXPECT_FALSE(client::status(assets(), list, {}).ready);
    ASSERT_OK(download());
    EXPECT_EQ(read_all(assets() / "models/a.onnx"), kContent);
    EXPECT_TRUE(client::status(assets(), list, {}).ready);

    // Only touched: its digest is checked again and the entry renewed, with
    // nothing fetched (the folder's copy is gone for the moment).
    fs::last_write_time(assets() / "models/a.onnx", fs::last_write_time(assets() / "models/a.onnx") - 1h);
    EXPECT_FALSE(client::status(assets(), list, {}).ready);
    // With its source moved away a fetch would fail, so the success below proves that the tree's
    // own copy was checked.
    fs::rename(folder / "common/models/a.onnx", dir() / "aside.onnx");
    ASSERT_OK(download());
    EXPECT_TRUE(client::status(assets(), list, {}).ready);
    fs::rename(dir() / "aside.onnx", folder / "common/models/a.onnx");

    // Changed in the folder as well, or the tree's copy gone and the folder's
    // changed: refused, the record kept, the user's file left alone.
    testing::write_file(folder / "common/models/a.onnx", other + "x");
    struct Case {
        const char* name;
        std::optional<std::string> in_tree;
    };
    // The folder's copy stays changed in both cases. Only the state of the tree differs, with no
    // value meaning that the file is removed there.
    for (const Case& c : {Case{"changed in both", other}, Case{"gone from the tree", std::nullopt}}) {
        if (c.in_tree) {
            testing::write_file(assets() / "models/a.onnx", *c.in_tree);
        } else {
            fs::remove(assets() / "models/a.onnx");
        }
        auto r = download();
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind(), Error::Kind::AssetIntegrity) << c.name;
        // The error says how to go on: it names the file and the record whose entry has to go
        // before a new version is accepted.
        EXPECT_THAT(r.error().technical_text(), HasSubstr("a.onnx changed since it was first installed")) << c.name;
        EXPECT_THAT(r.error().technical_text(),
                    HasSubstr("remove its entry from " + config::assets::install_record_path(assets()).string()))
            << c.name;
        // A refused run must neither put the folder's copy in place nor delete what the user has
        // there.
        EXPECT_EQ(fs::exists(assets() / "models/a.onnx"), c.in_tree.has_value()) << c.name;
        if (c.in_tree) {
            EXPECT_EQ(read_all(assets() / "models/a.onnx"), *c.in_tree) << c.name;
        }
        // The record still holds the digest of the first install. If a refused run renewed it, the
        // next run would accept the changed file.
        EXPECT_EQ(config::assets::read_install_record(assets())->at("models/a.onnx").sha256, digest_of(kContent));
        EXPECT_FALSE(client::status(assets(), list, {}).ready) << c.name;
    }

    // Removing the entry is how a user accepts a new version.
    fs::remove(config::assets::install_record_path(assets()));
    // The last case above left no copy in the tree, so the folder's copy is taken as a first
    // install and its digest recorded.
    ASSERT_OK(download());
    EXPECT_EQ(config::assets::read_install_record(assets())->at("models/a.onnx").sha256, digest_of(other + "x"));

    // A record that does not read is never taken as empty.
    testing::write_file(config::assets::install_record_path(assets()), "{not json");
    // With the record unreadable nothing vouches for the file, so it no longer counts as present
    // although it lies in the tree.
    EXPECT_FALSE(client::status(assets(), list, {}).ready);
    auto unreadable = download();
    ASSERT_FALSE(unreadable);
    EXPECT_THAT(unreadable.error().technical_text(), HasSubstr("record of installed assets"));
}

// Every model of the manifest (speech, vision, language) is checked right
// before it is loaded: one that is no longer the file recorded at its first
// install is refused by name, with the record to edit; only a file whose
// size, time or inode changed is hashed, and one with the recorded digest is
// taken and recorded again.
TEST_F(AssetDownload, AModelThatIsNoLongerTheRecordedFileIsRefusedBeforeUse) {
    std::vector<std::string> models;
    // Takes the model names from the manifest itself, by the first folder of each destination, so
    // a model added there is covered without touching this test.
    for (const RequiredAsset& asset : config::assets::required_assets())
        if (*asset.dest.begin() == "models") models.push_back(asset.dest.filename().string());
    // Guards against a loop that tests nothing: were the manifest or the folder name to change,
    // the list could be empty and the rest would still pass. Further models are allowed.
    EXPECT_THAT(models, ::testing::IsSupersetOf({"ggml-large-v3-turbo-q5_0.bin", "w600k_mbf.onnx",
                                                 "Qwen3.5-9B-UD-Q4_K_XL.gguf"}));
    const fs::path record = config::assets::install_record_path(assets());
    for (const std::string& name : models) {
        // Adds the model's name to each failure inside the loop, as the steps are the same for all
        // of them.
        SCOPED_TRACE(name);
        const fs::path file = config::assets::model(name);
        // Not recorded yet (never installed through the download): taken.
        testing::write_file(file, kContent);
        ASSERT_OK(client::check_model(file));
        // Writes the entry a download would have written, so from here on the file is held to the
        // digest of kContent.
        ASSERT_OK(config::assets::record_install(assets(), fs::path("models") / name, digest_of(kContent)));
        ASSERT_OK(client::check_model(file));

        // Run after each kind of change. An ASSERT in a lambda leaves just the lambda, so the
        // later steps still run after a failure.
        const auto refused = [&](const char* why) {
            auto r = client::check_model(file);
            ASSERT_FALSE(r) << why;
            EXPECT_EQ(r.error().kind(), Error::Kind::AssetIntegrity) << why;
            const UserMessage shown = r.error().for_user();
            EXPECT_EQ(shown.msg.key, "error.assets.changed") << why;
            // The user can put this right alone, so the message does not point to support.
            EXPECT_FALSE(shown.support) << why;
            const std::string text = shown.msg.render(i18n::Locale::En);
            EXPECT_THAT(text, HasSubstr(name + " has changed since it was first installed, so it is not used")) << why;
            EXPECT_THAT(text, HasSubstr("remove its entry from " + record.string())) << why;
        };
        // Replaced by a file of another size.
        testing::write_file(file, kContent + "x");
        refused("another size");
        // Of the same size and another content, with another time.
        std::string same_size = kContent;
        // One changed byte in the middle: the size stays the same and the hash has to tell.
        same_size[100] = static_cast<char>(same_size[100] ^ 0x5a);
        testing::write_file(file, same_size);
        fs::last_write_time(file, fs::last_write_time(file) - 1h);
        refused("same size");
        // Renamed over it with the recorded time and size.
        const fs::path other = dir() / "other.bin";
        testing::write_file(other, same_size);
        // Gives the new file the modification time kept in the record. The rename then keeps that
        // time, so size and time both agree with the entry and the inode is the one sign of a
        // change.
        fs::last_write_time(other, fs::file_time_type(std::chrono::file_clock::duration(
                                      config::assets::read_install_record(assets())->at("models/" + name).mtime)));
        fs::rename(other, file);
        refused("another inode");

        // The original back (new time and inode): hashed once, taken, and
        // its entry renewed so the next check is the cheap one again.
        testing::write_file(dir() / "back.bin", kContent);
        // A rename brings a file with an inode and time of its own, so the entry no longer matches
        // although the content is the recorded one.
        fs::rename(dir() / "back.bin", file);
        ASSERT_OK(client::check_model(file));
        // True only if the check wrote the new time and inode into the entry. Otherwise each later
        // load would hash the whole model again.
        EXPECT_TRUE(config::assets::matches_entry(assets(), fs::path("models") / name,
                                                  config::assets::read_install_record(assets())->at("models/" + name)));
    }
    // A path outside the tree's models is none of this check's business.
    testing::write_file(dir() / "elsewhere.gguf", "x");
    // There is no entry for such a file, and it must not be refused for lack of one.
    ASSERT_OK(client::check_model(dir() / "elsewhere.gguf"));
}

TEST_F(AssetDownload, APinnedEntryKeepsTheStrictCheckFromAFileFolder) {
    const auto pinned = required("models/a.onnx", kContent);
    const fs::path folder = dir() / "own-assets";
    // Same length, other bytes: the size check passes and the digest must refuse it.
    testing::write_file(folder / "common/models/a.onnx", random_bytes(kContent.size(), 3));
    const client::DirectUrls urls("file://" + folder.string());
    auto r = client::download_all(assets(), {&pinned, 1}, urls, {}, app_.handle(), [] { return false; }, options_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Error::Kind::AssetIntegrity);
    // For a pinned entry the digest of the manifest decides, from a folder just as from a network
    // host.
    EXPECT_THAT(r.error().technical_text(), HasSubstr("!= expected " + pinned.file.sha256));
    EXPECT_FALSE(fs::exists(assets() / "models/a.onnx"));
    // Nothing was accepted, so no record may appear. An entry written here would vouch for the
    // wrong content.
    EXPECT_FALSE(fs::exists(config::assets::install_record_path(assets())));
    // A file of another size placed in the tree is not taken for it either.
    testing::write_file(assets() / "models/a.onnx", "mine");
    EXPECT_FALSE(client::status(assets(), {&pinned, 1}, {}).ready);
}

TEST_F(AssetDownload, DeletedBuiltInsAreNeitherCountedNorFetched) {
    // The sizes of 4 and 2 bytes make the totals below easy to follow: 6 in all, 2 of them
    // present.
    const std::vector<RequiredAsset> list = {required("images/a.jpg", "aaaa"), required("images/b.jpg", "bb")};
    testing::write_file(assets() / "images/b.jpg", "bb");
    // The missing image is not needed, yet the tree is not ready: a pending optional file counts
    // against it as well.
    EXPECT_EQ(client::status(assets(), list, {}),
              (client::AssetsStatus{.ready = false,
                                    .total_bytes = 6,
                                    .present_bytes = 2,
                                    .pending_count = 1,
                                    .total_count = 2,
                                    .missing = {{.file = "images/a.jpg",
                                                 .path = (assets() / "images/a.jpg").string(),
                                                 .needed = false,
                                                 .placed = false}}}));
    // Hidden entries are named by their path within the tree.
    const client::HiddenSet hidden{"images/a.jpg"};
    // The hidden file leaves the totals as well as the pending count, so 2 bytes and one file
    // remain and the tree is ready.
    EXPECT_EQ(client::status(assets(), list, hidden),
              (client::AssetsStatus{.ready = true, .total_bytes = 2, .present_bytes = 2, .pending_count = 0, .total_count = 1}));
    host_.start();  // would refuse anything asked of it
    ASSERT_OK(client::download_all(assets(), list, client::DirectUrls(host_.base()), hidden, app_.handle(),
                                      [] { return false; }, options_));
    // One file is hidden and the other already there, so the host sees no request at all.
    EXPECT_TRUE(host_.ranges().empty());
}

TEST_F(AssetDownload, TheCommandRunsOneThreadAndClosesWithOneEvent) {
    const std::vector<RequiredAsset> list = {required("models/a.bin", kContent), required("fonts/b.ttf", "font")};
    // Holds back the first answer, so the second start below is certain to come while the first
    // run is still going.
    std::atomic<bool> release{false};
    host_.on(list[0].file.path, [&](const auto& req, auto& res, int) {
        while (!release) std::this_thread::sleep_for(5ms);
        serve(kContent, req, res);
    });
    host_.on(list[1].file.path, [](const auto& req, auto& res, int) { serve("font", req, res); });
    host_.start();

    // Makes a fresh description for each start with the same contents. The provider of addresses
    // is shared by pointer, so the thread can go on using it after start_download has returned.
    auto run = [&] {
        return assets::DownloadRun{.root = assets(),
                                   .required = list,
                                   .urls = std::make_shared<client::DirectUrls>(host_.base()),
                                   .hidden = {},
                                   .app = app_.handle(),
                                   .stop = [] { return false; },
                                   .options = options_};
    };
    // Set while a run is going and cleared at its end. A start that finds it set does nothing, and
    // the test waits for it to clear.
    const router::SharedFlag flag = router::make_flag();
    ASSERT_OK(assets::start_download(flag, run()));
    ASSERT_OK(assets::start_download(flag, run()));  // while running: nothing
    // Set only after both starts have returned, so neither of them waits for the download itself.
    release = true;
    (void)test::eventually([&] { return !*flag; });
    // Still set here means that the wait gave up. The test stops before it reads events that a
    // live thread may still be adding to.
    ASSERT_FALSE(*flag);
    // One request for each file: a second thread would have asked again.
    EXPECT_EQ(host_.ranges().size(), 2u);

    auto events = app_.sink->named("assets://progress");
    // At least one event for each of the two files, plus the closing one.
    ASSERT_GE(events.size(), 3u);
    const auto last = events.back().json();
    EXPECT_EQ(last["status"], "completed");
    EXPECT_EQ(last["current_file"], "");
    // At the end the index equals the number of files, one past the last index counted from 0, and
    // no file is named as current.
    EXPECT_EQ(last["file_index"], 2);
    EXPECT_EQ(last["fraction"], 1.0);
    // The event before the last still belongs to the second file, so the closing one was sent
    // once.
    EXPECT_EQ(events[events.size() - 2].json()["current_file"], "fonts/b.ttf");

    // Everything present: no "running" event, one "completed".
    app_.sink->clear();
    // The flag is free again after the first run, so the same one can be used for another start.
    ASSERT_OK(assets::start_download(flag, run()));
    (void)test::eventually([&] { return !*flag; });
    events = app_.sink->named("assets://progress");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].json()["status"], "completed");
}

TEST_F(AssetDownload, AFailedRunClosesWithTheShownError) {
    const std::vector<RequiredAsset> list = {required("models/a.bin", kContent)};
    // No path is registered, so the host answers 404 and the run ends at its first file without a
    // wait.
    host_.start();
    const router::SharedFlag flag = router::make_flag();
    // The start itself succeeds. The failure happens on the thread, so it reaches the page through
    // the closing event and not through this result.
    ASSERT_OK(assets::start_download(flag, assets::DownloadRun{.root = assets(),
                                                                 .required = list,
                                                                 .urls = std::make_shared<client::DirectUrls>(host_.base()),
                                                                 .hidden = {},
                                                                 .app = app_.handle(),
                                                                 .stop = [] { return false; },
                                                                 .options = options_}));
    (void)test::eventually([&] { return !*flag; });
    const auto events = app_.sink->named("assets://progress");
    // The file never got any bytes, so there is no progress event before the closing one.
    ASSERT_EQ(events.size(), 1u);
    const auto closing = events[0].json();
    EXPECT_EQ(closing["status"], "failed");
    // The index stays at 0 of 1 because no file was finished.
    EXPECT_EQ(closing["file_index"], 0);
    EXPECT_EQ(closing["total_files"], 1);
    EXPECT_TRUE(closing["error"].is_object());
    EXPECT_EQ(closing["place_files"], false);  // the host may answer next time: resuming can work
}

TEST_F(AssetDownload, AnUnpinnedFileFromAHostClosesAskingForTheFileWhereItGoes) {
    const std::vector<RequiredAsset> list = {unpinned("models/a.onnx")};
    // The host is running, but an entry without a digest is not asked of it, so what it would
    // answer plays no part.
    host_.start();
    const router::SharedFlag flag = router::make_flag();
    ASSERT_OK(assets::start_download(flag, assets::DownloadRun{.root = assets(),
                                                                 .required = list,
                                                                 .urls = std::make_shared<client::DirectUrls>(host_.base()),
                                                                 .hidden = {},
                                                                 .app = app_.handle(),
                                                                 .stop = [] { return false; },
                                                                 .options = options_}));
    (void)test::eventually([&] { return !*flag; });
    const auto events = app_.sink->named("assets://progress");
    ASSERT_EQ(events.size(), 1u);
    const auto closing = events[0].json();
    EXPECT_EQ(closing["status"], "failed");
    // Asking the host again cannot help: the page offers to look at placed files instead.
    EXPECT_EQ(closing["place_files"], true);
    const std::string shown = closing["error"]["message"];
    // The text for the user counts the missing files and names the tree they belong in.
    EXPECT_THAT(shown, HasSubstr("Files still missing: 1."));
    EXPECT_THAT(shown, HasSubstr(assets().string()));
    EXPECT_THAT(shown, HasSubstr("Assets without an asset host"));
    // The name of the setting and the host's address are kept out of what the user reads; the
    // title of the help section stands in for them.
    EXPECT_THAT(shown, Not(HasSubstr("VORLANE_ASSET_BASE_URL")));
    EXPECT_THAT(shown, Not(HasSubstr(host_.base())));
    // The user can place the file without help, so no contact with support is offered.
    EXPECT_FALSE(closing["error"]["support"].get<bool>());
}

}  // namespace
}  // namespace vorlane::commands
