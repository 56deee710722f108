// A core file that words an outcome itself: the check must refuse it.
const char* noAnswer() {
    return "Нет ответа";
}
