/*
 * Gives tests temporary folders and resets the launcher's process-wide state. TempDir and
 * TempGameFolder each create a fresh mkdtemp folder and delete it on destruction. TempGameFolder
 * also makes that folder the working directory and game root and begins a new session, then
 * restores the previous directory and root afterwards. GameRootAt swaps only the game root,
 * EndBackgroundWork drains leftover jobs, and StartAfresh reinitialises one registered module.
 */
#include "core/tasks.h"
#include "mods/download_manager.h"
#include "platform/paths.h"
#include "platform/session.h"
#include "support/game_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {
fs::path MakeTempDir() {
    std::string tmpl = (fs::temp_directory_path() / "velmora-test-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so tmpl then names the folder it created.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return fs::path(tmpl);
}
}  // namespace

TempDir::TempDir() : path_(MakeTempDir()) {}

TempDir::~TempDir() {
    std::error_code ec;
    // Owner permissions go back onto the root first so remove_all can enter it, and the error_code
    // overloads keep the destructor from throwing.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string TempGameFolder::DefaultFsgame() {
    return "; engine file system\r\n"
           "$app_root$ = true| false| $fs_root$|\r\n"
           "$app_data_root$ = true | false | $fs_root$ | appdata\\\r\n"
           "$mod_dir$ = true | false | $app_data_root$ | mods\\\r\n";
}

TempGameFolder::TempGameFolder(const std::string& fsgame)
    : root_(MakeTempDir()), previous_cwd_(fs::current_path()), previous_game_root_(GetGameRoot()) {
    fs::current_path(root_);
    SetGameRoot(root_.string());
    ResetLauncherState();
    if (!fsgame.empty()) Write("fsgame.ltx", fsgame);
}

TempGameFolder::~TempGameFolder() {
    std::error_code ec;
    fs::current_path(previous_cwd_, ec);
    SetGameRoot(previous_game_root_);
    ResetLauncherState();
    // The folder is removed only after ResetLauncherState has cancelled and waited for the test's
    // jobs.
    fs::remove_all(root_, ec);
}

GameRootAt::GameRootAt(const std::string& folder) : previous_(GetGameRoot()) { SetGameRoot(folder); }

GameRootAt::~GameRootAt() { SetGameRoot(previous_); }

void TempGameFolder::Write(const std::string& relative, const std::string& content) const {
    const fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    // Truncation lets shorter content fully replace an older file, and the explicit size keeps any
    // NUL bytes.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string TempGameFolder::Read(const std::string& relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    if (!in) return std::string();
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void TempGameFolder::InstallStubEngine(const std::string& relative) const {
    const fs::path target = root_ / relative;
    fs::create_directories(target.parent_path());
    fs::copy_file(VELMORA_STUB_ENGINE, target, fs::copy_options::overwrite_existing);
}

std::string TempGameFolder::LastEngineLogLine() const {
    std::string log = Read("engine_log.txt");
    if (log.empty()) return log;
    // For example, "a\nb\n" becomes "a\nb" and rfind gives 1, so "b" is returned; with a single
    // line, rfind gives npos, and npos + 1 wraps to 0, returning the whole line.
    log.pop_back();
    return log.substr(log.rfind('\n') + 1);
}

void EndBackgroundWork() {
    DownloadManager::CancelAllDownloads();
    DownloadManager::CancelCatalogueLoad();
    Tasks::WaitForWorkers();
    // Completions may start follow-up work (an update's re-enabling move).
    while (Tasks::DrainFrameTasks() > 0 || Tasks::RunningWorkers() > 0) Tasks::WaitForWorkers();
    DownloadManager::catalogue.clear();
}

void ResetLauncherState() {
    // A new session, as the launcher begins at start-up: the last one's jobs
    // are cancelled and waited for, and what they handed to the frame is
    // dropped, not run (the test that started them may be gone).
    Session::Begin();
    // The test's own thread plays the frames, as the launcher's main thread does.
    Tasks::NameFrameThread();
}

void StartAfresh(const std::string& module) {
    bool found = false;
    // Stages run in this fixed order across all registered parts, so a module's EndWork parts run
    // before its State parts; an unknown name only records a non-fatal failure.
    for (Session::Stage stage : {Session::Stage::EndWork, Session::Stage::State, Session::Stage::FrameQueue}) {
        for (const Session::PartInfo& part : Session::Parts()) {
            if (part.module != module || part.stage != stage) continue;
            part.fresh();
            found = true;
        }
    }
    if (!found) ADD_FAILURE() << "no part of the session is called " << module;
}
