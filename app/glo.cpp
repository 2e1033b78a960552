#include "app/glo.h"

#include <spdlog/spdlog.h>

namespace tevo {

Glo glo;

Message save_values_message(const Record& params) { return Message{"save_values", Record::array({params})}; }

void share_and_save_params(Record params) {
    auto shared = std::make_shared<const Record>(std::move(params));
    glo.params.replace(shared);
    glo.msg_queue.put(save_values_message(*shared));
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

void SaveStatus::record_success() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++report_.saves;
    report_.last_ok = true;
    report_.last_error.clear();
}

void SaveStatus::record_failure(std::string description) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++report_.saves;
    ++report_.failures;
    report_.last_ok = false;
    report_.last_error = std::move(description);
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
