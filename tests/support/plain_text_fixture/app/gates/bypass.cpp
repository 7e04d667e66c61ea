// Sets the format under which Qt picks plain or rich text from the content.
void bypass(ZkLabel* label) { label->setTextFormat(Qt::AutoText); }
