#include "app/glo.h"

#include <spdlog/spdlog.h>

namespace tevo {

Glo glo;

Message save_values_message(const Record& params) { return Message{"save_values", Record::array({params})}; }

Message save_values_message(const Record& params, const Record& changes) {
    return Message{"save_values", Record::array({params, changes})};
}

void share_and_save_params(Record params) {
    auto shared = std::make_shared<const Record>(std::move(params));
    glo.params.replace(shared);
    glo.msg_queue.put(save_values_message(*shared));
}

void share_and_save_params(Record params, const Record& changes) {
    auto shared = std::make_shared<const Record>(std::move(params));
    glo.params.replace(shared);
    glo.save_status.record_queued(changes);
    glo.msg_queue.put(save_values_message(*shared, changes));
}

void MsgQueue::put(Message m) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(std::move(m));
    }
    ready_.notify_one();
}

std::optional<Message> MsgQueue::take(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [this] { return !messages_.empty(); })) return std::nullopt;
    Message m = std::move(messages_.front());
    messages_.pop_front();
    return m;
}

bool MsgQueue::empty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_.empty();
}

std::size_t MsgQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_.size();
}

std::shared_ptr<const Record> SharedParams::get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return params_;
}

void SharedParams::replace(std::shared_ptr<const Record> params) {
    std::shared_ptr<const Record> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old = std::exchange(params_, std::move(params));
    }
    // The old set is freed here, outside the lock, when this was its last holder.
}

SaveReport SaveStatus::report() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return report_;
}

static std::string _value_key(const std::string& k, const std::string& kk) { return k + '\0' + kk; }

void SaveStatus::record_queued(const Record& changes) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto node = changes.begin(); changes.is_object() && node != changes.end(); ++node)
        for (auto v = node->begin(); node->is_object() && v != node->end(); ++v) ++queued_[_value_key(node.key(), v.key())];
}

void SaveStatus::settle(const Record& changes) {
    for (auto node = changes.begin(); changes.is_object() && node != changes.end(); ++node)
        for (auto v = node->begin(); node->is_object() && v != node->end(); ++v) {
            auto it = queued_.find(_value_key(node.key(), v.key()));
            if (it != queued_.end() && --it->second <= 0) queued_.erase(it);
        }
}

void SaveStatus::record_success(const Record& changes, std::vector<std::string> rescued) {
    std::lock_guard<std::mutex> lock(mutex_);
    settle(changes);
    ++report_.saves;
    report_.last_ok = true;
    report_.last_error.clear();
    report_.unsaved = Record::object();
    report_.rescued = std::move(rescued);
}

void SaveStatus::record_failure(std::string description, const Record& changes, Record unsaved) {
    std::lock_guard<std::mutex> lock(mutex_);
    settle(changes);
    ++report_.saves;
    ++report_.failures;
    report_.last_ok = false;
    report_.last_error = std::move(description);
    report_.unsaved = std::move(unsaved);
    report_.rescued.clear();
}

void SaveStatus::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    report_ = SaveReport();
    queued_.clear();
}

bool SaveStatus::pending(const std::string& k, const std::string& kk) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queued_.count(_value_key(k, kk))) return true;
    auto node = report_.unsaved.find(k);
    return node != report_.unsaved.end() && node->is_object() && node->contains(kk);
}

void quit_callback() {
    spdlog::info("quit file callback");
    glo._run2 = false;
}

void quit_callback_gui() {
    spdlog::info("quit file callback (gui)");
    glo._gui_run = false;
}

}  // namespace tevo
