// The one unit list as the command server reaches it: main stores the pointer once.
#pragma once

struct vexa_list_t;

void init_tcp_com_VexaList_structure(vexa_list_t* list);
// The stored list; null before main stored it.
vexa_list_t* scpi_vexa_list();
