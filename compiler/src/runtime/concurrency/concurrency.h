/* The task runtime's internal interface (concurrency module): synchronisation
 * objects and handle tracking (sync.c), the work-stealing deques of queued
 * tasks (task_deque.c) and the worker pool, tasks and parallel regions
 * (tasks.c). A deque holds task records without looking into them. */
#ifndef KVOR_RUNTIME_CONCURRENCY_H
#define KVOR_RUNTIME_CONCURRENCY_H

#include "../core/core.h"
#include "../gc/gc.h"

#include <pthread.h>
#include <stdint.h>

/* A task record (tasks.c). */
typedef struct kvor_task kvor_task;
/* A work-stealing deque (task_deque.c). */
typedef struct task_deque task_deque;

/* Entries of each new deque's first ring: a power of two, set before the first
 * deque exists (KVOR_MAX_TASKS). */
extern int64_t deque_first_ring;
/* The calling thread's deque, or the shared one when every slot is taken. */
task_deque *deque_of_thread(void);
/* Owner side: appends t at the bottom. */
void deque_push(task_deque *d, kvor_task *t);
/* Owner side: the newest entry, or null when the deque is empty or (with
 * `want`) when want(entry, arg) refuses the newest entry. */
kvor_task *deque_pop(task_deque *d, int (*want)(kvor_task *, void *), void *arg);
/* Takes an entry from any deque other than `skip`, starting after `from`
 * (oldest entries first); null when every deque looked empty. */
kvor_task *deque_steal_any(task_deque *skip, uint32_t from);
/* 1 when some deque looks non-empty. */
int deque_any_work(void);
/* Reports every queued entry to the collector. */
void deque_mark_all(void);

/* Around a blocking wait of a synchronisation object (tasks.c): a pool worker
 * that is about to sleep counts as blocked, and the pool starts another worker
 * when fewer than its size are left running; on other threads they do nothing. */
void tasks_block_begin(void);
void tasks_block_end(void);
/* Names the calling code as the holder of a lock: the task running on the
 * thread, else the thread itself; never 0. */
uintptr_t tasks_holder_token(void);

#endif /* KVOR_RUNTIME_CONCURRENCY_H */
