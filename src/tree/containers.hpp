// Growable integer stack, binary max-heap priority queue and open-addressing hash
// table of the tree code. None of them locks: one instance per thread.
#pragma once

#include <cstdint>

#include "state/tree_state.hpp"

namespace quendar {

// Stack. A stack must be allocated with at least 1 slot before use; growth doubles.
void stack_alloc(IStack& s, int32_t len);
void stack_push(IStack& s, int32_t v);
void stack_push_two(IStack& s, int32_t v1, int32_t v2);  // v2 ends on top
void stack_pop_safe(IStack& s, int32_t& val);
void stack_dealloc(IStack& s);
void stack_print(const IStack& s, int32_t out);

// Priority queue, largest priority on top.
void prioq_alloc(PriorityQueue& q, int32_t len);
void prioq_insert(PriorityQueue& q, double p, int32_t v);
void prioq_insert2(PriorityQueue& q, double p, int32_t v, int32_t v2);
void prioq_insert_helper(PriorityQueue& q, double p, int32_t v, int32_t& pos);
void prioq_pop_keyval(PriorityQueue& q, double& key, int32_t& val);
int32_t prioq_pop(PriorityQueue& q);
void prioq_pop2(PriorityQueue& q, int32_t& v, int32_t& v2);
void prioq_clear(PriorityQueue& q);
void prioq_dealloc(PriorityQueue& q);

// Hash table of (rank, key) -> value.
void hash_alloc(HashTable& h, int32_t nbuckets);
bool hash_find(HashTable& h, int32_t rank, int64_t key, int32_t& idx_out);
bool hash_lookup(HashTable& h, int32_t rank, int64_t key, int32_t& val, int32_t* w = nullptr);
void hash_insert(HashTable& h, int32_t rank, int64_t key, int32_t val, int32_t* w = nullptr);
void hash_insert_unsafe(HashTable& h, int32_t rank, int64_t key, int32_t val, int32_t& idx);
void hash_remove(HashTable& h, int32_t rank, int64_t key);
void hash_resize(HashTable& h);
bool hash_iterate(const HashTable& h, int32_t& rank, int64_t& key, int32_t& val, int32_t& mark,
                  int32_t& idx);
int32_t hash_index(const HashTable& h, int32_t rank, int32_t key);
void hash_clear(HashTable& h);
void hash_dealloc(HashTable& h);
void hash_print(const HashTable& h);

}  // namespace quendar
