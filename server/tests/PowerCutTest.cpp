// A power cut under the service's SQLite database, in process: a file system layer that holds every
// write in memory until the file is flushed, and on the cut drops what was not flushed. The page
// cache survives a killed process but not a lost machine; this is the second.
#include "InProcessService.h"

#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>

namespace prane::server::tests {
namespace {

    // What a file holds as the running system sees it, and the ranges not yet flushed to the disk.
    struct CachedFile {
        std::string bytes;
        std::vector<std::pair<std::size_t, std::size_t>> dirty;
    };

    // A layer over the system's VFS. Reads see every write; the disk (the real file) gets a write only
    // when the file is synced. Once `cut` has passed, the machine is off: nothing reaches the disk and
    // every write fails.
    class PowerCutVfs {
    public:
        static PowerCutVfs& instance()
        {
            static PowerCutVfs vfs;
            return vfs;
        }

        // Makes the layer the default VFS, on a machine that runs until armed.
        void install()
        {
            const std::lock_guard lock(m_mutex);
            m_files.clear();
            m_writesLeft = -1;
            m_off = false;
            sqlite3_vfs_register(&m_vfs, 1);
        }

        // The machine fails after `writes` more writes and syncs.
        void arm(long writes)
        {
            const std::lock_guard lock(m_mutex);
            m_writesLeft = writes;
        }

        // The power goes. Of what was not synced, the disk may have written some blocks on its own
        // before it went: each unsynced write reaches it or not, as `random` says; the rest is gone.
        // The system's VFS is the default again.
        void cut(std::mt19937& random)
        {
            const std::lock_guard lock(m_mutex);
            m_off = true;
            for (const auto& [key, cached] : m_files) {
                if (cached.dirty.empty() || key.starts_with("anonymous-"))
                    continue;
                const int disk = ::open(key.c_str(), O_WRONLY | O_CLOEXEC);
                if (disk < 0)
                    continue;
                for (const auto& [offset, length] : cached.dirty) {
                    if (random() % 2 == 0 || offset >= cached.bytes.size())
                        continue;
                    const std::size_t kept = std::min(length, cached.bytes.size() - offset);
                    if (::pwrite(disk, cached.bytes.data() + offset, kept, off_t(offset)) != ssize_t(kept))
                        ADD_FAILURE() << "cannot write " << key;
                }
                ::close(disk);
            }
            m_files.clear();
            sqlite3_vfs_register(m_system, 1);
        }

        bool off() const
        {
            const std::lock_guard lock(m_mutex);
            return m_off;
        }

        long syncs() const
        {
            const std::lock_guard lock(m_mutex);
            return m_syncs;
        }

    private:
        struct File {
            sqlite3_file base;
            sqlite3_file* real;
            std::string key;
        };

        PowerCutVfs()
        {
            m_system = sqlite3_vfs_find("unix");
            m_vfs = *m_system;
            m_vfs.zName = "power-cut";
            m_vfs.szOsFile = int(sizeof(File));
            m_vfs.pAppData = this;
            m_vfs.xOpen = &PowerCutVfs::open;
            m_vfs.xDelete = &PowerCutVfs::remove;
            m_vfs.xAccess = &PowerCutVfs::access;

            m_methods.iVersion = 2;
            m_methods.xClose = [](sqlite3_file* file) {
                File* self = reinterpret_cast<File*>(file);
                const int status = self->real->pMethods ? self->real->pMethods->xClose(self->real) : SQLITE_OK;
                sqlite3_free(self->real);
                self->key.~basic_string();
                return status;
            };
            m_methods.xRead = [](sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
                return instance().read(reinterpret_cast<File*>(file), buffer, amount, offset);
            };
            m_methods.xWrite = [](sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
                return instance().write(reinterpret_cast<File*>(file), buffer, amount, offset);
            };
            m_methods.xTruncate = [](sqlite3_file* file, sqlite3_int64 size) {
                return instance().truncate(reinterpret_cast<File*>(file), size);
            };
            m_methods.xSync
                = [](sqlite3_file* file, int) { return instance().sync(reinterpret_cast<File*>(file)); };
            m_methods.xFileSize = [](sqlite3_file* file, sqlite3_int64* size) {
                return instance().size(reinterpret_cast<File*>(file), size);
            };
            m_methods.xLock = [](sqlite3_file* file, int level) { return real(file)->pMethods->xLock(real(file), level); };
            m_methods.xUnlock
                = [](sqlite3_file* file, int level) { return real(file)->pMethods->xUnlock(real(file), level); };
            m_methods.xCheckReservedLock = [](sqlite3_file* file, int* out) {
                return real(file)->pMethods->xCheckReservedLock(real(file), out);
            };
            m_methods.xFileControl = [](sqlite3_file* file, int operation, void* argument) {
                // Size hints and chunk sizes would change the disk's file behind the cache.
                if (operation == SQLITE_FCNTL_SIZE_HINT || operation == SQLITE_FCNTL_CHUNK_SIZE)
                    return SQLITE_OK;
                return real(file)->pMethods->xFileControl(real(file), operation, argument);
            };
            m_methods.xSectorSize = [](sqlite3_file* file) { return real(file)->pMethods->xSectorSize(real(file)); };
            m_methods.xDeviceCharacteristics
                = [](sqlite3_file* file) { return real(file)->pMethods->xDeviceCharacteristics(real(file)); };
            // The shared memory of WAL mode is memory: a cut loses it anyway, and the next opener
            // rebuilds it from the WAL.
            m_methods.xShmMap = [](sqlite3_file* file, int region, int size, int extend, void volatile** out) {
                return real(file)->pMethods->xShmMap(real(file), region, size, extend, out);
            };
            m_methods.xShmLock = [](sqlite3_file* file, int offset, int count, int flags) {
                return real(file)->pMethods->xShmLock(real(file), offset, count, flags);
            };
            m_methods.xShmBarrier = [](sqlite3_file* file) { real(file)->pMethods->xShmBarrier(real(file)); };
            m_methods.xShmUnmap
                = [](sqlite3_file* file, int remove) { return real(file)->pMethods->xShmUnmap(real(file), remove); };
        }

        static sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }

        static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags)
        {
            PowerCutVfs& self = *static_cast<PowerCutVfs*>(vfs->pAppData);
            File* wrapped = reinterpret_cast<File*>(file);
            wrapped->base.pMethods = nullptr;
            wrapped->real = static_cast<sqlite3_file*>(sqlite3_malloc(self.m_system->szOsFile));
            if (!wrapped->real)
                return SQLITE_NOMEM;
            std::memset(wrapped->real, 0, self.m_system->szOsFile);
            const int status = self.m_system->xOpen(self.m_system, name, wrapped->real, flags, outFlags);
            if (status != SQLITE_OK) {
                sqlite3_free(wrapped->real);
                return status;
            }
            new (&wrapped->key) std::string(
                name ? std::string(name) : "anonymous-" + std::to_string(reinterpret_cast<std::uintptr_t>(file)));
            wrapped->base.pMethods = &self.m_methods;
            const std::lock_guard lock(self.m_mutex);
            if (!self.m_files.count(wrapped->key)) {
                // The disk's content is what the system sees at first.
                CachedFile& cached = self.m_files[wrapped->key];
                sqlite3_int64 size = 0;
                wrapped->real->pMethods->xFileSize(wrapped->real, &size);
                cached.bytes.resize(std::size_t(size));
                if (size > 0)
                    wrapped->real->pMethods->xRead(wrapped->real, cached.bytes.data(), int(size), 0);
            }
            return SQLITE_OK;
        }

        static int remove(sqlite3_vfs* vfs, const char* name, int syncDirectory)
        {
            PowerCutVfs& self = *static_cast<PowerCutVfs*>(vfs->pAppData);
            {
                const std::lock_guard lock(self.m_mutex);
                if (self.m_off)
                    return SQLITE_IOERR_DELETE;
                self.m_files.erase(name);
            }
            return self.m_system->xDelete(self.m_system, name, syncDirectory);
        }

        static int access(sqlite3_vfs* vfs, const char* name, int flags, int* out)
        {
            PowerCutVfs& self = *static_cast<PowerCutVfs*>(vfs->pAppData);
            {
                const std::lock_guard lock(self.m_mutex);
                if (flags == SQLITE_ACCESS_EXISTS && self.m_files.count(name)) {
                    *out = 1;
                    return SQLITE_OK;
                }
            }
            return self.m_system->xAccess(self.m_system, name, flags, out);
        }

        // One more write or sync of the machine's allowance; false once it is off.
        bool spend()
        {
            if (m_off)
                return false;
            if (m_writesLeft == 0) {
                m_off = true;
                return false;
            }
            if (m_writesLeft > 0)
                --m_writesLeft;
            return true;
        }

        int read(File* file, void* buffer, int amount, sqlite3_int64 offset)
        {
            const std::lock_guard lock(m_mutex);
            const std::string& bytes = m_files[file->key].bytes;
            const std::size_t start = std::min(std::size_t(offset), bytes.size());
            const std::size_t available = std::min(std::size_t(amount), bytes.size() - start);
            std::memcpy(buffer, bytes.data() + start, available);
            if (available < std::size_t(amount)) {
                std::memset(static_cast<char*>(buffer) + available, 0, std::size_t(amount) - available);
                return SQLITE_IOERR_SHORT_READ;
            }
            return SQLITE_OK;
        }

        int write(File* file, const void* buffer, int amount, sqlite3_int64 offset)
        {
            const std::lock_guard lock(m_mutex);
            if (!spend())
                return SQLITE_IOERR_WRITE;
            CachedFile& cached = m_files[file->key];
            if (cached.bytes.size() < std::size_t(offset) + std::size_t(amount))
                cached.bytes.resize(std::size_t(offset) + std::size_t(amount));
            std::memcpy(cached.bytes.data() + offset, buffer, std::size_t(amount));
            cached.dirty.emplace_back(std::size_t(offset), std::size_t(amount));
            return SQLITE_OK;
        }

        int truncate(File* file, sqlite3_int64 size)
        {
            const std::lock_guard lock(m_mutex);
            if (!spend())
                return SQLITE_IOERR_TRUNCATE;
            m_files[file->key].bytes.resize(std::size_t(size));
            return SQLITE_OK;
        }

        int size(File* file, sqlite3_int64* size)
        {
            const std::lock_guard lock(m_mutex);
            *size = sqlite3_int64(m_files[file->key].bytes.size());
            return SQLITE_OK;
        }

        // The flush: the dirty ranges and the length reach the disk, then the disk syncs.
        int sync(File* file)
        {
            const std::lock_guard lock(m_mutex);
            if (!spend())
                return SQLITE_IOERR_FSYNC;
            ++m_syncs;
            CachedFile& cached = m_files[file->key];
            sqlite3_file* disk = file->real;
            for (const auto& [offset, length] : cached.dirty) {
                if (offset >= cached.bytes.size())
                    continue;
                const std::size_t kept = std::min(length, cached.bytes.size() - offset);
                if (const int status = disk->pMethods->xWrite(disk, cached.bytes.data() + offset, int(kept), sqlite3_int64(offset));
                    status != SQLITE_OK)
                    return status;
            }
            cached.dirty.clear();
            if (const int status = disk->pMethods->xTruncate(disk, sqlite3_int64(cached.bytes.size())); status != SQLITE_OK)
                return status;
            return disk->pMethods->xSync(disk, SQLITE_SYNC_FULL);
        }

        sqlite3_vfs* m_system = nullptr;
        sqlite3_vfs m_vfs {};
        sqlite3_io_methods m_methods {};
        mutable std::mutex m_mutex;
        std::map<std::string, CachedFile> m_files;
        long m_writesLeft = -1;
        long m_syncs = 0;
        bool m_off = false;
    };

    struct Outcome {
        int answered = 0;
        int lost = 0;
        bool opens = false;
        std::string problem;
    };

    // Batches (one event each) until the machine fails after `writes` writes and syncs; then the cut,
    // and what the database holds once opened again.
    Outcome burstThenCut(const QString& folder, long writes, bool flushed, std::mt19937& random)
    {
        const std::string location = QString(folder + QStringLiteral("/service.sqlite3")).toStdString();
        PowerCutVfs& vfs = PowerCutVfs::instance();
        vfs.install();
        std::vector<std::string> answered;
        {
            InProcessService service(location);
            if (!flushed)
                service.connection->executeScript("PRAGMA synchronous=OFF");
            vfs.arm(writes);
            for (int batch = 0; batch < 400 && !vfs.off(); ++batch) {
                const QString id = InProcessService::newId();
                const HttpResponse reply = service.create(id, QStringLiteral("第 %1 件").arg(batch));
                if (reply.status == 200)
                    answered.push_back(id.toStdString());
                else if (reply.status != 503)
                    return { 0, 0, false, "a batch was answered " + std::to_string(reply.status) + ": " + reply.body };
            }
            vfs.cut(random);
            // The connection closes on a dead machine: nothing it writes now reaches the disk.
        }

        Outcome outcome;
        outcome.answered = int(answered.size());
        try {
            std::unique_ptr<Database> database = Database::open(location);
            std::unique_ptr<SqlConnection> connection = database->connect();
            const std::optional<SqlRow> check = connection->queryOne("PRAGMA integrity_check");
            if (!check || check->text(0) != "ok")
                return { outcome.answered, 0, false, "integrity: " + (check ? check->text(0) : "") };
            outcome.opens = true;
            std::set<std::string> events;
            for (const SqlRow& row : connection->query("SELECT id FROM events"))
                events.insert(row.text(0));
            for (const std::string& id : answered)
                outcome.lost += events.count(id) ? 0 : 1;
            // The log: seq from 1 to the head, without a gap, two entries (event and activity) per event.
            const std::vector<SqlRow> seqs = connection->query("SELECT seq FROM changes ORDER BY seq");
            for (std::size_t index = 0; index < seqs.size(); ++index) {
                if (seqs[index].integer(0) != std::int64_t(index) + 1)
                    outcome.problem = "a gap in seq at " + std::to_string(index + 1);
            }
            if (seqs.size() != events.size() * 2)
                outcome.problem = std::to_string(seqs.size()) + " changes for " + std::to_string(events.size()) + " events";
            const std::optional<SqlRow> head = connection->queryOne("SELECT head FROM account_heads");
            if (head && head->integer(0) != std::int64_t(seqs.size()))
                outcome.problem = "the head says " + head->text(0) + " of " + std::to_string(seqs.size());
        } catch (const std::exception& error) {
            outcome.problem = std::string("does not open: ") + error.what();
        }
        return outcome;
    }

}

TEST(PowerCut, NothingAnsweredIsLostAndTheDatabaseOpens)
{
    // Cuts at many points of the burst: between commits, inside a commit's WAL writes, between a
    // commit's write and its sync, and inside a checkpoint.
    std::mt19937 random(20261216);
    int answered = 0;
    for (int run = 0; run < 24; ++run) {
        const long writes = run < 8 ? long(run) * 3 + 1 : long(std::uniform_int_distribution<int>(1, 3000)(random));
        QTemporaryDir folder;
        const Outcome outcome = burstThenCut(folder.path(), writes, true, random);
        SCOPED_TRACE("cut after " + std::to_string(writes) + " writes");
        EXPECT_TRUE(outcome.opens) << outcome.problem;
        EXPECT_EQ(outcome.lost, 0) << "of " << outcome.answered << " answered";
        EXPECT_EQ(outcome.problem, "");
        answered += outcome.answered;
    }
    // The cuts came late enough for batches to be answered first.
    EXPECT_GT(answered, 200);
}

TEST(PowerCut, WithoutFlushesTheSameCutLosesAnsweredBatches)
{
    // The control: synchronous=OFF acknowledges commits it never flushed, and the method sees it.
    std::mt19937 random(7);
    int lost = 0;
    int answered = 0;
    for (const long writes : { 400L, 1500L, 3000L }) {
        QTemporaryDir folder;
        const Outcome outcome = burstThenCut(folder.path(), writes, false, random);
        lost += outcome.lost;
        answered += outcome.answered;
    }
    EXPECT_GT(answered, 0);
    EXPECT_GT(lost, 0) << "of " << answered << " answered";
}

}
