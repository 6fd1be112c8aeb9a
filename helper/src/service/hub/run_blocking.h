#pragma once
// Awaiting a job on the blocking pool from a coroutine. The job's text comes back on
// the coroutine's own executor; a job that throws or is dropped unrun yields a
// one-line description of how it ended instead.
#include <exception>
#include <expected>
#include <string>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/hub/blocking_pool.h"

namespace orvik {

// The job's text, or how the job ended without one.
using JobOutcome = std::expected<std::string, std::string>;

template <class Fn>
JobOutcome run_job_here(const std::string& name, Fn& fn) {
    try {
        return fn();
    } catch (const std::exception& e) {
        return std::unexpected("The " + name + " job failed: " + e.what());
    } catch (...) {
        return std::unexpected("The " + name + " job failed");
    }
}

// Not a coroutine itself: the job is moved straight into the pool, with no coroutine
// frame holding a copy of it.
template <class Fn>
boost::asio::awaitable<JobOutcome> run_blocking(BlockingPool& pool, std::string name, Fn fn) {
    auto initiate = [&pool](auto handler, std::string name, Fn fn) {
        auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        pool.submit([handler = std::move(handler), work = std::move(work), name = std::move(name),
                     fn = std::move(fn)](bool run) mutable {
            JobOutcome outcome = run ? run_job_here(name, fn) : std::unexpected("The " + name + " job was cancelled");
            auto executor = work.get_executor();
            boost::asio::post(executor, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
                std::move(handler)(std::move(outcome));
            });
        });
    };
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(JobOutcome)>(
        std::move(initiate), boost::asio::use_awaitable, std::move(name), std::move(fn));
}

}  // namespace orvik
