#include "demo/serveur_demo.h"
